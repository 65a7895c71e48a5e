tavelmor-folder ~/Maildir
