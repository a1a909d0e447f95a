#!/usr/bin/env bash
# Installs what is missing, builds zarn, installs the VST3 bundle into ~/.vst3 and starts the
# Standalone app.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" zarn_VST3 zarn_Standalone

artefacts="$root/build/zarn_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/zarn.vst3"
cp -r "$artefacts/VST3/zarn.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/zarn.vst3"

exec "$artefacts/Standalone/zarn"
