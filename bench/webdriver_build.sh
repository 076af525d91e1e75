# Sourced by the benchmarks that drive the test build through WebDriver: installs what is
# missing, brings the test build at $VELLUMARK_PROGRAM up to date (or builds it) and the
# whole-program tests' node modules.
command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v WebKitWebDriver >/dev/null ||
  "$root/scripts/deps.sh" --test
if [[ -x $VELLUMARK_PROGRAM ]]; then
  cmake --build "$build" --target vellumark-desktop >/dev/null
else
  "$root/scripts/build.sh" "$build" -DVELLUMARK_AUTOMATION=ON -DVELLUMARK_TESTS=OFF >/dev/null
fi
(cd "$root/tests/e2e" && { [[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] ||
  npm ci --no-audit --no-fund; })
