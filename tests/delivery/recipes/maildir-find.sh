find ~/Maildir -type f \( -path '*/cur/*' -o -path '*/new/*' \) -exec sh -c 'sed "/^\r*$/q" "$1" | grep -qi "^content-type: *text/enriched"' sh {} \; -exec tavelmor {} \;
