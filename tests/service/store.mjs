// The service's data (users and certificates) in one JSON file, replaced atomically on every
// change so that a kill at any moment leaves either the old or the new file, never a torn one.
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, writeSync } from "node:fs";
import { dirname, join } from "node:path";

export const storeFileName = "service-store.json";

function emptyData() {
  return { users: [], certificates: [] };
}

function writeAtomically(path, text) {
  const temporary = `${path}.${process.pid}.tmp`;
  const fd = openSync(temporary, "w", 0o600);
  try {
    writeSync(fd, text);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temporary, path);
  // The rename itself must reach the disk too, or a power cut could bring the old file back.
  const dir = openSync(dirname(path), "r");
  try {
    fsyncSync(dir);
  } finally {
    closeSync(dir);
  }
}

// Opens the store in `dataDir`; a missing file is an empty store, a damaged one is refused
// rather than silently replaced.
export function openStore(dataDir) {
  const path = join(dataDir, storeFileName);
  let data;
  try {
    data = JSON.parse(readFileSync(path, "utf8"));
  } catch (error) {
    if (error.code !== "ENOENT") throw new Error(`cannot read ${path}: ${error.message}`);
    data = emptyData();
  }
  if (!Array.isArray(data?.users) || !Array.isArray(data?.certificates))
    throw new Error(`cannot read ${path}: not a store file`);

  return {
    path,
    get data() {
      return data;
    },
    // Applies `change` to a copy and keeps it only once it is on disk: a failed write changes nothing.
    update(change) {
      const next = structuredClone(data);
      const result = change(next);
      writeAtomically(path, JSON.stringify(next, null, 2));
      data = next;
      return result;
    },
  };
}
