#!/bin/sh
# Start-up and idle memory of a company edition with a built-in theme pack,
# against the standard edition, in the same run (bench/app/startup.py each).
#
#   bench/app/editions.sh [RUNS]
#
# Builds both as release builds: build-bench/ (standard) and
# build-bench-company/ (company "bench" with a built-in pack of the program's
# icon; its feed is a closed port on loopback, so nothing leaves the machine).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-10}
pack="$root/build-bench-company-pack.zip"
python3 - "$pack" "$root/web/icon.png" <<'PY'
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("theme.json", json.dumps({
        "schema": 1, "version": 1, "company": {"id": "bench", "name": "Messfirma GmbH"},
        "base": {"bg": "#101820", "surface": "#18222e", "line": "#2a3a4c", "accent": "#ff6600"},
        "programs": {"Orvandelle": {"png": "icons/orvandelle.png"}}}))
    z.write(sys.argv[2], "icons/orvandelle.png")
PY
"$root/packaging/build" "$root/build-bench"
"$root/packaging/build" --company bench --feed https://127.0.0.1:9/ --theme "$pack" \
  "$root/build-bench-company"
rm -f "$pack"
echo "standard edition, then the company edition with built-in pack:"
python3 "$root/bench/app/startup.py" --runs "$runs" "$root/build-bench/Orvandelle" \
  "$root/build-bench-company/Orvandelle"
