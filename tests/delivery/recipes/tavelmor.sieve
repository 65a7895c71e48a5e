require "vnd.dovecot.filter";
filter "tavelmor-filter";
