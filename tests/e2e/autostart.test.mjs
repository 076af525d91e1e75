// Start with the session after an upgrade: the program file is replaced while the program runs,
// and the kernel names the running file "…/vellumark-desktop (deleted)" from then on.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmod, copyFile, mkdir, readFile, readlink, rename, rm, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { PROMPTLY, invoke, makeUser, program, startSession, waitFor } from "./harness.mjs";

const run = promisify(execFile);

test("开机自启 after the program file was replaced names the file on disk, which GLib's loader starts", async (t) => {
  const user = await makeUser();
  t.after(() => user.cleanup());
  const installed = join(user.dir, "app", "vellumark-desktop");
  await mkdir(join(user.dir, "app"));
  await copyFile(program, installed);
  await chmod(installed, 0o755);
  const session = await startSession(user, [], { binary: installed });
  t.after(() => session.close());
  const { driver } = session;
  const entry = join(user.env.XDG_CONFIG_HOME, "autostart", "VellumarkDesktop.desktop");

  // The upgrade: the new program file written beside the old one and renamed over it. This one
  // says where it was started from.
  const started = join(user.dir, "started");
  const upgrade = join(user.dir, "app", ".vellumark-desktop.new");
  await writeFile(upgrade, `#!/bin/sh\nprintf '%s' "$0" > '${started}'\n`, { mode: 0o755 });
  await rename(upgrade, installed);
  assert.equal(await readlink(`/proc/${session.pid}/exe`), `${installed} (deleted)`);

  assert.deepEqual(await invoke(driver, "set_auto_start", { enable: true }), { value: null });
  const text = await readFile(entry, "utf8");
  assert.ok(text.includes(`\nExec="${installed}"\n`), text);
  await run("gio", ["launch", entry], { env: user.env });
  await waitFor(
    async () => (await readFile(started, "utf8").catch(() => "")) === installed,
    PROMPTLY,
    "the new program file started from the entry",
  );

  // Removed and not replaced: nothing an entry could start, so no entry and no success.
  assert.deepEqual(await invoke(driver, "set_auto_start", { enable: false }), { value: null });
  await rm(installed);
  assert.deepEqual(await invoke(driver, "set_auto_start", { enable: true }), { error: "RegSetValueEx failed: 2" });
  await assert.rejects(readFile(entry), { code: "ENOENT" });
});
