#!/usr/bin/env bash
# Builds the PE test executables into <out-dir>: a PE32 and a PE32+ program with a version
# resource (Chinese strings, two string tables, a translation table), a PE32+ program without
# resources, and signed copies of both versioned programs made with a throw-away self-signed
# certificate. Each signed copy gets a text file with the linker's own listing of its data
# directories, so tests compare against a reader other than ours.
# Needs: {i686,x86_64}-w64-mingw32-{windres,as,ld,objdump}, cpp, openssl, osslsigncode.
set -euo pipefail

out=${1:?usage: make_pe_fixtures.sh <out-dir>}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/version.rc" <<'RC'
1 VERSIONINFO
FILEVERSION 1,2,3,4
PRODUCTVERSION 1,2,0,0
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x1
FILESUBTYPE 0x0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "080404B0"
    BEGIN
      VALUE "CompanyName", "沃斯特拉网络科技有限公司"
      VALUE "FileDescription", "雾港传说启动器"
      VALUE "FileVersion", "1.2.3.4"
      VALUE "LegalCopyright", "Copyright (C) 2026 Morvel Network"
      VALUE "ProductName", "雾港传说"
      VALUE "PackageName", "com.vostra.lumo.pc"
      VALUE "Comments", ""
    END
    BLOCK "040904b0"
    BEGIN
      VALUE "ProductName", "Mistharbor Tales"
      VALUE "OnlyInEnglish", "english"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x804, 1200, 0x409, 1200
  END
END
RC

# The smallest possible program: an entry point that returns.
printf '.text\n.globl start\n.globl _start\nstart:\n_start:\n  ret\n' >"$work/start.s"

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=Zu Test Signing" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

build() {  # <toolchain prefix> <entry symbol> <name> <with-resource>
  local prefix=$1 entry=$2 name=$3 resource=$4
  local objects=("$work/$name-start.o")
  "$prefix-as" -o "$work/$name-start.o" "$work/start.s"
  if [ "$resource" = yes ]; then
    # windres needs a C preprocessor; the host's reads the UTF-8 file as it is.
    "$prefix-windres" --preprocessor=cpp -c 65001 -i "$work/version.rc" -o "$work/$name-version.o"
    objects+=("$work/$name-version.o")
  fi
  "$prefix-ld" -e "$entry" --subsystem windows -o "$out/$name.exe" "${objects[@]}"
}

sign() {  # <prefix> <name>
  local prefix=$1 name=$2
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Zu Test" -h sha256 \
    -in "$out/$name.exe" -out "$out/$name-signed.exe" >/dev/null
  "$prefix-objdump" -p "$out/$name-signed.exe" >"$out/$name-signed.directories.txt"
}

build i686-w64-mingw32 _start app32 yes
build x86_64-w64-mingw32 start app64 yes
build x86_64-w64-mingw32 start plain64 no
sign i686-w64-mingw32 app32
sign x86_64-w64-mingw32 app64
