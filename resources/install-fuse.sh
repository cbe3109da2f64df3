#!/bin/sh
# Installs FUSE 3, the file-system driver under the program's drive mount. The program copies this script into
# its data folder for the user to read, and runs its own text of it as the administrator through pkexec
# (`pkexec /bin/sh -c TEXT`), which asks the user first.
#
# Exits 0 once the package is installed and 1 on any failure, never 126 or 127: pkexec answers with those
# when the user dismissed or was refused the authorisation, and the program reads them so.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
DEBIAN_FRONTEND=noninteractive
export DEBIAN_FRONTEND

install_fuse() {
    apt-get install -y --no-install-recommends fuse3
}

# A fresh machine's package lists may be empty or old: refresh them once when the first try fails.
if install_fuse || { apt-get update && install_fuse; }; then
    exit 0
fi
exit 1
