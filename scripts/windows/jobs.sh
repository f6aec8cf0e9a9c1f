# shellcheck shell=bash
# Sourced by scripts/build-windows and scripts/windows/build-deps: sets J, the number of
# compile jobs in all, from JOBS (default: the machine's cores), or refuses the value.
# build-deps puts J tokens into one pipe for its jobserver: with none, every step waits
# for ever; with more than the 4096 bytes any pipe holds, so does the filling.
J=${JOBS:-$(nproc)}
if [[ $J =~ ^[0-9]{1,9}$ ]]; then J=$((10#$J)); fi  # 10#: "08" is 8, not bad octal
if ! [[ $J =~ ^[0-9]+$ ]] || [ "$J" -lt 1 ] || [ "$J" -gt 4096 ]; then
  echo "$(basename "$0"): JOBS=$(printf %q "${JOBS-$J}") cannot be used: give a whole number of" \
    "compile jobs from 1 to 4096, or leave JOBS unset for one per core ($(nproc))" >&2
  exit 2
fi
