#!/bin/bash
# Installs the independent tools that build and check the real-book corpus (Debian packages only).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: run as root (apt-get install)" >&2
    exit 2
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    calibre pandoc epubcheck default-jre-headless openssl \
    python3 python3-lxml python3-cryptography \
    apt-file fonts-dejavu-core zip unzip ca-certificates
# apt-file finds the documentation packages that ship EPUBs; its lists come from the same archive.
apt-file update || echo "install.sh: apt-file update failed; build-corpus.sh falls back to its fixed package list" >&2
