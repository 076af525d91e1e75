// The desktop around the program in whole-program tests: a private session bus, notification
// areas (xfce4-panel for StatusNotifierItem, trayer for XEmbed), and what a user does with the
// mouse and keyboard through the window manager.
import { spawn, execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { PROMPTLY, geometry, makeUser, searchWindows, waitFor, windowName } from "./harness.mjs";

const run = promisify(execFile);

function started(command, args, env) {
  // Its own process group, so helpers it starts end with it.
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "ignore"], detached: true });
  const exited = new Promise((r) => child.on("exit", r));
  return {
    child,
    async stop() {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
      await exited;
    },
  };
}

// A session bus of the user's own; services it starts (the panel's settings store) see the
// user's folders. Sets DBUS_SESSION_BUS_ADDRESS in user.env. Its socket lies in the user's folder,
// so the bus's end (a kill) leaves nothing in the shared temporary folder.
export async function privateBus(t, user) {
  const args = ["--session", "--nofork", "--print-address=1", `--address=unix:dir=${user.dir}`];
  const bus = started("dbus-daemon", args, user.env);
  t.after(() => bus.stop());
  const address = await new Promise((resolve, reject) => {
    let text = "";
    bus.child.stdout.on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.split("\n")[0]);
    });
    bus.child.on("exit", () => reject(new Error("dbus-daemon ended")));
  });
  user.env.DBUS_SESSION_BUS_ADDRESS = address;
  return address;
}

async function nameHasOwner(env, name) {
  const { stdout } = await run(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
     "--method", "org.freedesktop.DBus.NameHasOwner", name],
    { env },
  ).catch(() => ({ stdout: "" }));
  return stdout.includes("true");
}

// Every mapped window of every client, so a menu that pops up can be seen appearing.
const visibleWindows = () => searchWindows(["--onlyvisible", "--class", "."]);

// xfce4-panel with only its notification area, in the top-left corner, as wide as its icons.
// Its notification area is the StatusNotifierWatcher of the user's bus.
export async function startPanel(t, user) {
  const channel = join(user.env.XDG_CONFIG_HOME, "xfce4/xfconf/xfce-perchannel-xml");
  await mkdir(channel, { recursive: true });
  await writeFile(
    join(channel, "xfce4-panel.xml"),
    `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`,
  );
  const panel = started("xfce4-panel", [], user.env);
  t.after(() => panel.stop());
  await waitFor(() => nameHasOwner(user.env, "org.kde.StatusNotifierWatcher"), PROMPTLY, "the panel's watcher");
  const [id] = await waitFor(() => searchWindows(["--onlyvisible", "--class", "xfce4-panel"]).then((w) => w.length && w), PROMPTLY, "the panel");
  return {
    // The program's StatusNotifierItem, the one icon in the panel, once it is registered, its
    // XEmbed stand-in is gone and the panel has laid it out.
    async icon(pid) {
      await waitFor(async () => (await registeredItems(user.env)).includes(`org.kde.StatusNotifierItem-${pid}-1`), PROMPTLY, "the item registered");
      await waitFor(async () => !(await embeddedIcon(pid)), PROMPTLY, "no XEmbed icon of the program");
      // The panel holds nothing else, so its middle is the icon once its size has settled.
      const sizes = [];
      const g = await waitFor(async () => {
        const now = await geometry(id);
        sizes.push(now?.width);
        return now && sizes.length >= 4 && sizes.slice(-4).every((w) => w === now.width) && now;
      }, PROMPTLY, "the icon in the panel");
      return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
    },
  };
}

async function registeredItems(env) {
  const { stdout } = await run(
    "gdbus",
    ["call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
     "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"],
    { env },
  ).catch(() => ({ stdout: "" }));
  return stdout;
}

// The program's own icon window embedded in an XEmbed notification area, if one is shown.
async function embeddedIcon(pid) {
  for (const id of await searchWindows(["--onlyvisible", "--pid", String(pid)])) {
    const w = await geometry(id);
    if (w && w.width <= 64 && w.height <= 64 && w.y < 40) return w;
  }
  return null;
}

// trayer: an XEmbed notification area on the X screen, with no StatusNotifierWatcher.
export async function startTrayer(t, user) {
  const trayer = started(
    "trayer",
    ["--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
     "--SetDockType", "true", "--transparent", "false"],
    user.env,
  );
  t.after(() => trayer.stop());
  await waitFor(() => searchWindows(["--onlyvisible", "--class", "trayer"]).then((w) => w.length), PROMPTLY, "trayer");
  return {
    // The program's icon is a window of its own, embedded in trayer.
    async icon(pid) {
      const g = await waitFor(() => embeddedIcon(pid), PROMPTLY, "the icon in trayer");
      return { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) };
    },
  };
}

export async function mouse(point, ...actions) {
  await run("xdotool", ["mousemove", String(point.x), String(point.y), ...actions]);
}

// Opens the icon's menu with the right button and picks the item at `index` (from 1) with the
// keyboard, as a user may. A GTK menu grabs the keyboard (through a helper window it maps off
// screen) before it maps itself, so keys sent once the menu is on screen reach it.
export async function chooseFromMenu(point, index) {
  const before = new Set(await visibleWindows());
  await mouse(point, "click", "3");
  const onScreen = async (id) => {
    const g = await geometry(id);
    return g && g.x >= 0 && g.y >= 0;
  };
  await waitFor(async () => {
    for (const id of await visibleWindows()) if (!before.has(id) && (await onScreen(id))) return true;
    return false;
  }, PROMPTLY, "the menu");
  const keys = [...Array(index).fill("Down"), "Return"];
  await run("xdotool", ["key", "--delay", "150", ...keys]);
}

// The window manager's close, as the user's close button or shortcut sends it.
export async function closeWindow(id) {
  await run("wmctrl", ["-i", "-c", String(id)]);
}

// The program's top-level windows with the given title, mapped or not.
export async function windowsNamed(pid, name) {
  const found = [];
  for (const id of await searchWindows(["--pid", String(pid)])) {
    const w = (await windowName(id)) === name && (await geometry(id));
    if (w) found.push({ id, ...w });
  }
  return found;
}

export async function netWmState(id) {
  const { stdout } = await run("xprop", ["-id", String(id), "_NET_WM_STATE"]);
  return stdout;
}

// The process that owns the Secret Service's name on the session bus, or 0.
async function secretServiceOwner(env) {
  const { stdout } = await run(
    "dbus-send",
    ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
     "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"],
    { env },
  ).catch(() => ({ stdout: "" }));
  return Number(stdout.match(/uint32 (\d+)/)?.[1] ?? 0);
}

// A user of the test's own with a session bus and a running keyring, all gone when the test ends.
export async function userWithKeyring(t) {
  const user = await makeUser();
  t.after(() => user.cleanup());
  await privateBus(t, user);
  const keyring = await startKeyring(user);
  t.after(() => keyring.stop());
  return { user, keyring };
}

// A keyring daemon for this user, its login keyring unlocked as a desktop login does. `pause`
// stops it where it stands (it then answers nothing, as a hung daemon), `resume` lets it go on.
export async function startKeyring(user) {
  const child = spawn("gnome-keyring-daemon", ["--foreground", "--replace", "--unlock", "--components=secrets"], {
    env: user.env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  child.stdin.end("login-password");
  const exited = new Promise((r) => child.on("exit", r));
  await waitFor(async () => (await secretServiceOwner(user.env)) === child.pid, PROMPTLY, "the keyring daemon");
  let stopped = false;
  return {
    pause: () => child.kill("SIGSTOP"),
    resume: () => child.kill("SIGCONT"),
    // How many items the program's key is stored in (asked of the daemon, so not while paused).
    async keyItems() {
      const { stdout } = await run(
        "gdbus",
        ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
         "--method", "org.freedesktop.Secret.Service.SearchItems", "{'purpose': 'password-protection'}"],
        { env: user.env },
      );
      return stdout.match(/'\/org\/freedesktop\/secrets\/collection\/[^']+'/g)?.length ?? 0;
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      child.kill("SIGCONT");
      child.kill("SIGTERM");
      await exited;
    },
  };
}
