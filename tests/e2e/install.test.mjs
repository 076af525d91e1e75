// The install target: the program, its desktop entry and its hicolor icons, and the installed
// program's windows carrying the class and icon the entry names, so docks group them.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdtemp, open, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { windowsNamed } from "./desktop.mjs";
import { PROMPTLY, makeUser, program, waitFor } from "./harness.mjs";

const run = promisify(execFile);

async function pngSize(path) {
  const file = await open(path);
  try {
    const header = Buffer.alloc(24);
    await file.read(header, 0, 24, 0);
    return [header.readUInt32BE(16), header.readUInt32BE(20)];
  } finally {
    await file.close();
  }
}

test("the installed entry, icons and the program's windows belong together", async (t) => {
  // A prefix with a blank and a dollar sign: the entry's Exec must still name the program.
  const prefix = await mkdtemp(join(tmpdir(), "vellumark install $x "));
  t.after(() => rm(prefix, { recursive: true, force: true }));
  await run("cmake", ["--install", dirname(program), "--prefix", prefix]);
  // What was installed is what install_manifest.txt lists, so removing that removes it all.
  const manifest = join(dirname(program), "install_manifest.txt");
  const installedFiles = async () =>
    (await readdir(prefix, { recursive: true, withFileTypes: true }))
      .filter((f) => !f.isDirectory())
      .map((f) => join(f.parentPath, f.name))
      .sort();
  assert.deepEqual((await readFile(manifest, "utf8")).trim().split("\n").sort(), await installedFiles());

  const entryPath = join(prefix, "share/applications/vellumark-desktop.desktop");
  await run("desktop-file-validate", [entryPath]);
  const entry = Object.fromEntries(
    (await readFile(entryPath, "utf8"))
      .split("\n")
      .filter((line) => line.includes("="))
      .map((line) => [line.slice(0, line.indexOf("=")), line.slice(line.indexOf("=") + 1)]),
  );
  const installed = join(prefix, "bin/vellumark-desktop");
  assert.equal(entry.Name, "鹭岚");
  assert.equal(entry.Type, "Application");
  // Quoted, "$" escaped inside the quotes, and that backslash doubled by the entry's escaping.
  assert.equal(entry.Exec, `"${installed.replaceAll("$", "\\\\$")}"`);
  for (const size of [16, 32, 48, 64, 128, 256]) {
    const icon = join(prefix, `share/icons/hicolor/${size}x${size}/apps/${entry.Icon}.png`);
    assert.deepEqual(await pngSize(icon), [size, size], icon);
  }

  const user = await makeUser();
  t.after(() => user.cleanup());
  const child = spawn(installed, [], { env: user.env, stdio: "ignore" });
  const exited = new Promise((r) => child.on("exit", r));
  t.after(() => {
    child.kill("SIGKILL");
    return exited;
  });
  const [main] = await waitFor(() => windowsNamed(child.pid, "鹭岚").then((w) => w.length && w), PROMPTLY, "the main window");
  const { stdout: wmClass } = await run("xprop", ["-id", main.id, "WM_CLASS"]);
  assert.match(wmClass, new RegExp(`= "${entry.StartupWMClass}", "${entry.StartupWMClass}"$`, "m"));
  // The window's icon is the 256 × 256 application image: its first width and height.
  const { stdout: icon } = await run("xprop", ["-id", main.id, "-notype", "-f", "_NET_WM_ICON", "32c", " $0 $1", "_NET_WM_ICON"]);
  assert.equal(icon.trim(), "_NET_WM_ICON 256 256");

  // The removal the README gives, blanks and all.
  await run("sh", ["-c", `xargs -d '\\n' rm -f < "$0"`, manifest]);
  assert.deepEqual(await installedFiles(), []);
});
