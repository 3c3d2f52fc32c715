#!/usr/bin/env bash
# Signs a release with a throwaway certificate and checks what a vendor and
# a user rely on:
#   - scripts/release.sh --verify, signing: two signed releases made in two
#     fresh folders are byte-identical;
#   - osslsigncode verify, against the throwaway CA, passes for every signed
#     file of the three architectures;
#   - a copy of a signed module with one byte of its code changed fails it;
#   - the signed module of each build loads and gives the sample companion's
#     answer under Wine, called by the signed hdwcall.exe.
# The CA, the code-signing certificate and their keys are made with openssl
# in the build folder and removed at the end, whatever happens.
#
# Expects the Wine prefix with the companion registered and a running wine
# server (scripts/test.sh makes them). Prints one pass/fail line at the end.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/env.sh"

work="$HDW_BUILD/signing"
keys="$work/keys"
signed_files=(bin/ExecuteHDW.dll bin/hdwcall.exe bin/hdwdemo.exe
  companion/KVT.exe)

HDW_TEST_LABEL="signing test"

rm -rf "$work"
mkdir -p "$keys"
trap 'rm -rf "$keys"' EXIT
chmod 700 "$keys"

# A CA and a code-signing certificate it issued, valid for a day.
cat >"$keys/openssl.cnf" <<'EOF'
[req]
distinguished_name = subject
prompt = no
[subject]
CN = Throwaway test CA
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
# The password travels in the environment and in files, never on a command
# line, where any local user could read it.
export HDW_SIGN_PASSWORD="throwaway-$RANDOM$RANDOM"
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -config "$keys/openssl.cnf" \
    -extensions ca -keyout "$keys/ca.key" -out "$keys/ca.pem"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Throwaway code signer" \
    -keyout "$keys/signer.key" -out "$keys/signer.csr"
  openssl x509 -req -days 1 -in "$keys/signer.csr" -CA "$keys/ca.pem" \
    -CAkey "$keys/ca.key" -CAcreateserial -extfile "$keys/openssl.cnf" \
    -extensions signer -out "$keys/signer.pem"
  openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" \
    -certfile "$keys/ca.pem" -passout env:HDW_SIGN_PASSWORD \
    -out "$keys/signer.pfx"
} >"$work/openssl.log" 2>&1 || hdw_give_up "openssl: $(cat "$work/openssl.log")"

# osslsigncode as the release runs it, with every command line it was given
# written down; the release's temporary files in a folder of the test's own.
spy="$work/spy"
command_lines="$work/osslsigncode-command-lines.txt"
mkdir -p "$spy" "$work/tmp"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' \
  "$command_lines" "$(command -v osslsigncode)" >"$spy/osslsigncode"
chmod +x "$spy/osslsigncode"
PATH="$spy:$PATH" TMPDIR="$work/tmp" HDW_SIGN_PFX="$keys/signer.pfx" \
  "$HDW_ROOT/scripts/release.sh" --verify || hdw_give_up "two signed releases differ"
signed="$(grep -c '^sign ' "$command_lines" || true)"
[ "$signed" -gt 0 ] || hdw_give_up "osslsigncode signed nothing"
# grep takes the password from a descriptor: on its own command line it would
# be in the process list too.
if grep -qF -f <(printf '%s\n' "$HDW_SIGN_PASSWORD") "$command_lines"; then
  hdw_give_up "the signing password was on osslsigncode's command line"
fi
grep -q -- '-readpass ' "$command_lines" ||
  hdw_give_up "osslsigncode was not given the password in a file (-readpass)"
[ -z "$(ls -A "$work/tmp")" ] ||
  hdw_give_up "the release left files behind: $(ls -A "$work/tmp")"
echo "$HDW_TEST_LABEL: $signed files signed, the password never on a command" \
  "line, its file removed"
release="$HDW_BUILD/verify/a/release"

# Every signed file of both archives verifies against the CA.
unpacked="$work/unpacked"
mkdir -p "$unpacked"
verified=0
for arch in "${HDW_RELEASE_ARCHES[@]}"; do
  zip="$(echo "$release"/ExecuteHDW-*-"$arch".zip)"
  [ -f "$zip" ] || hdw_give_up "the release has no $arch archive"
  top="$(basename "$zip" .zip)"
  unzip -q -o "$zip" -d "$unpacked"
  for file in "${signed_files[@]}"; do
    # The ARM64 archive has no sample hosts (they need a C++ run time).
    if [ "$arch" = winarm64 ] && [[ $file == bin/hdw* ]]; then
      [ ! -e "$unpacked/$top/$file" ] || hdw_give_up "$top/$file is unexpected"
      continue
    fi
    osslsigncode verify -CAfile "$keys/ca.pem" -in "$unpacked/$top/$file" \
      >"$work/verify.log" 2>&1 ||
      hdw_give_up "$top/$file does not verify: $(tail -n 5 "$work/verify.log")"
    verified=$((verified + 1))
  done
done
echo "$HDW_TEST_LABEL: $verified signed files verified against the throwaway CA"

# One byte of the module's code changed: the signature no longer holds.
top="$(basename "$(ls "$release"/ExecuteHDW-*-win64.zip)" .zip)"
tampered="$work/tampered.dll"
cp "$unpacked/$top/bin/ExecuteHDW.dll" "$tampered"
objdump="$(hdw_architecture win64 && echo "$HDW_OBJDUMP")"
code_offset=$((0x$("$objdump" -h "$tampered" |
  awk '$2 == ".text" { print $6 }') + 16))
byte="$(od -An -tu1 -j "$code_offset" -N1 "$tampered" | tr -d ' ')"
printf "$(printf '\\%03o' $((byte ^ 0xff)))" |
  dd of="$tampered" bs=1 seek="$code_offset" conv=notrunc status=none
if osslsigncode verify -CAfile "$keys/ca.pem" -in "$tampered" \
  >"$work/verify.log" 2>&1; then
  hdw_give_up "a module with a changed byte at offset $code_offset still verifies"
fi
echo "$HDW_TEST_LABEL: a module with one byte of code changed fails the check"

# The signed modules work: each x86 build's signed hdwcall.exe calls its
# signed ExecuteHDW.dll on the sample companion (the ARM64 module runs in the
# ARM64 build's own tests, in an emulated ARM64 Wine).
for zip in "$release"/ExecuteHDW-*-win32.zip "$release"/ExecuteHDW-*-win64.zip; do
  top="$(basename "$zip" .zip)"
  output="$(cd "$unpacked/$top/bin" && "$HDW_WINE_RUN" hdwcall.exe 2>&1 | tr -d '\r')" ||
    hdw_give_up "$top: hdwcall.exe with the signed module: $output"
  grep -qx 'text: KVT:ready' <<<"$output" ||
    hdw_give_up "$top: expected the answer KVT:ready, got: $output"
done
echo "$HDW_TEST_LABEL: PASS (signed releases identical, verified, tamper caught, signed modules answer)"
