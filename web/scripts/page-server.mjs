// The built page served on loopback and a headless Chromium to open it: shared by the browser
// check and the list benchmark in bench/.
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const webRoot = fileURLToPath(new URL("..", import.meta.url));
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/** Builds the page as the program embeds it into `outDir`. */
export async function buildPage(outDir) {
  await build({ root: webRoot, logLevel: "warn", build: { outDir, emptyOutDir: true } });
}

/** Serves `dir` on 127.0.0.1 at a port of its own; answers the server. */
export function servePage(dir) {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    const file = path === "/" ? "/index.html" : path;
    try {
      const body = await readFile(join(dir, file));
      res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

/**
 * Debian's Chromium, headless, at the program's smallest window size. Its profile is
 * `profileDir`, and what it keeps beside a profile (crash reports, dconf's cache) goes to a home
 * of its own in `homeDir`, never the user's.
 */
export async function launchChromium(profileDir, homeDir) {
  const home = {
    HOME: homeDir,
    XDG_CONFIG_HOME: join(homeDir, ".config"),
    XDG_CACHE_HOME: join(homeDir, ".cache"),
    XDG_DATA_HOME: join(homeDir, ".local/share"),
    XDG_RUNTIME_DIR: join(homeDir, "run"),
  };
  for (const dir of Object.values(home)) await mkdir(dir, { recursive: true, mode: 0o700 });
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launchPersistentContext(profileDir, {
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args,
    env: { ...process.env, ...home },
    viewport: { width: 900, height: 600 },
  });
}

/**
 * Builds the page into a temporary folder, serves it and opens Chromium; runs `body(context,
 * url, outDir)` and takes it all down again, whatever `body` does; the temporary folder (the
 * parent of `outDir`, where `body` may keep files of its own) goes with it. Exits the process with 1 on
 * a failure, after printing it.
 */
export async function withBuiltPage(name, body) {
  const work = await mkdtemp(join(tmpdir(), `vellumark-${name}-`));
  let server;
  let context;
  try {
    const outDir = join(work, "dist");
    await buildPage(outDir);
    server = await servePage(outDir);
    context = await launchChromium(join(work, "profile"), join(work, "home"));
    await body(context, `http://127.0.0.1:${server.address().port}/`, outDir);
  } catch (error) {
    console.error(error);
    process.exitCode = 1;
  } finally {
    await context?.close();
    server?.close();
    await rm(work, { recursive: true, force: true });
  }
}
