# Sourced by the gateway benchmarks from the repository's top: builds what they run ($preset,
# default release) and copies the extension and the device libraries into a scratch
# directory, $work, removed when the script ends.
preset="${KVR_PRESET:-release}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target kvr-webhost KVRWebService KvrApi RnHuxDllCe \
  kvr-client >/dev/null
build="build/$preset"
# The hosts watch every directory above their registry files, and /tmp of a shared machine
# changes with every compiler run; the scratch directory is kept where nothing else writes.
export TMPDIR="$PWD/$build"
. bench/webhost/scratch.sh
cp "$build"/lib/libKVRWebService.so "$build"/lib/libKvrApi.so "$build"/lib/libRnHuxDllCe.so \
  "$build"/lib/device_parameters.txt "$work/"
