#!/usr/bin/env bash
# The CI workflow against GitHub Actions' schema, with a validator from the
# npm registry, installed into the build tree (TOOLS) the first time.
#   validate_workflow.sh TOOLS WORKFLOW...
set -euo pipefail
tools=$1
shift
validator=$tools/node_modules/.bin/action-validator
if [ ! -x "$validator" ]; then
  command -v npm >/dev/null || { echo "validate_workflow: needs npm (scripts/deps)" >&2; exit 1; }
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-audit --no-fund --loglevel=error \
    @action-validator/cli@0.6.0 @action-validator/core@0.6.0 >&2
fi
for workflow in "$@"; do
  "$validator" "$workflow"
  echo "valid: $workflow"
done
