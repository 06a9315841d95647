#!/usr/bin/env bash
# Installs the Python module into a virtual environment that sees Debian's packages (NumPy,
# pybind11, pytest), the one command the README gives: python3 -m venv --system-site-packages,
# then pip install --no-build-isolation.
#   install_module.sh PYTHON VENV PACKAGE_DIR
set -euo pipefail
python="$1" venv="$2" package="$3"
# Built afresh: setuptools would not see a change of the engine's headers.
rm -rf "$package/build"
[ -x "$venv/bin/pip" ] || "$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-deps --force-reinstall "$package"
