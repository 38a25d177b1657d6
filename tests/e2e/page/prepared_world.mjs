// A stand-in world with the game installed, for the page tests of saves, updates, the game log
// and debug mode: build/dev/ec-demo-world makes the HOME, the stand-in Mac, the port's
// repository and a disc image; the install then runs through the development server's own
// commands (disc, build tools, the install job), so the world has a built game, a git checkout
// with an upstream branch and a mounted disc. Also: a development server started from any
// program path (a stand-in app bundle) with any environment, and small save-file builders.
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { devserverPath } from "./harness.mjs";
import { installByCommands, makeWorld, startServer, worldSkipReason } from "./world.mjs";

export { startServer, until } from "./world.mjs";
export const artifacts = path.join(path.dirname(devserverPath), "artifacts");
export const worldSkip = worldSkipReason;

/** Makes the world and installs the game in it. */
export async function makePreparedWorld() {
  const world = await makeWorld();
  const server = await startServer({ env: world.env });
  try {
    await installByCommands(server, world);
  } finally {
    await server.stop();
  }
  const { HOME } = world.env;
  return Object.assign(world, {
    /** The port's repository that the install cloned from (its working copy and bare remote). */
    repo: path.join(world.dir, "repo/port"),
    portSaves: path.join(world.dataRoot, "dev_hdd0/home/00000001/savedata"),
    rpcs3Saves: (user) => path.join(HOME, "Library/Application Support/rpcs3/dev_hdd0/home", user, "savedata"),
    lastLog: path.join(world.dataRoot, "last.log"),
    reports: path.join(world.dataRoot, "reports"),
  });
}

/** A PARAM.SFO of text entries (header, index table, keys, data), as a save slot holds it. */
export function paramSfo(entries) {
  const names = Object.keys(entries);
  const keyBytes = names.map((k) => Buffer.from(`${k}\0`));
  const dataBytes = names.map((k) => Buffer.from(`${entries[k]}\0`));
  const padded = (n) => (n + 3) & ~3;
  const keyTable = 20 + 16 * names.length;
  const dataTable = keyTable + padded(keyBytes.reduce((n, b) => n + b.length, 0));
  const file = Buffer.alloc(dataTable + dataBytes.reduce((n, b) => n + padded(b.length), 0));
  file.write("\0PSF", 0, "latin1");
  file.writeUInt32LE(0x101, 4);
  file.writeUInt32LE(keyTable, 8);
  file.writeUInt32LE(dataTable, 12);
  file.writeUInt32LE(names.length, 16);
  let keyAt = 0;
  let dataAt = 0;
  names.forEach((_, i) => {
    const at = 20 + 16 * i;
    file.writeUInt16LE(keyAt, at);
    file.writeUInt16LE(0x0204, at + 2);
    file.writeUInt32LE(dataBytes[i].length, at + 4);
    file.writeUInt32LE(padded(dataBytes[i].length), at + 8);
    file.writeUInt32LE(dataAt, at + 12);
    keyBytes[i].copy(file, keyTable + keyAt);
    dataBytes[i].copy(file, dataTable + dataAt);
    keyAt += keyBytes[i].length;
    dataAt += padded(dataBytes[i].length);
  });
  return file;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
/** One PNG chunk: length, type, data and CRC. */
export function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** A small RGB PNG whose colour runs from `from` to `to` across it (an ICON0.PNG). */
export function gradientPng(size, from, to) {
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x += 1) {
      const k = (x + y) / (2 * size - 2);
      for (let c = 0; c < 3; c += 1) row[1 + x * 3 + c] = Math.round(from[c] + (to[c] - from[c]) * k);
    }
    rows.push(row);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk("IHDR", ihdr),
    pngChunk("IDAT", deflateSync(Buffer.concat(rows))), pngChunk("IEND", Buffer.alloc(0))]);
}

/** Writes a save slot: files is { name: bytes or text }. */
export async function writeSlot(folder, files) {
  await mkdir(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) await writeFile(path.join(folder, name), bytes);
}

/** Writes launcher.json with these values (the server reads it afresh for every command). */
export async function writeSettings(world, values) {
  await mkdir(path.dirname(world.settingsPath), { recursive: true });
  let current = {};
  try {
    current = JSON.parse(await readFile(world.settingsPath, "utf8"));
  } catch {
    current = {};
  }
  await writeFile(world.settingsPath, JSON.stringify({ ...current, ...values }));
}

/** The argument lists a stand-in tool of the world's Mac was called with (xdg-open: reveal). */
export async function standinCalls(world, tool) {
  try {
    const text = await readFile(path.join(world.env.EC_HOST_ROOT, "var/standin/calls", `${tool}.jsonl`), "utf8");
    return text.split("\n").filter(Boolean).map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

/**
 * Answers the page's next dialogs in order (a prompt's text, "" to accept a confirmation, null
 * to dismiss); returns the list of [type, message, default value] asked, filled as they come.
 */
export function answerDialogs(page, ...replies) {
  const asked = [];
  const handler = async (dialog) => {
    const reply = replies.shift();
    if (replies.length === 0) page.off("dialog", handler);
    asked.push([dialog.type(), dialog.message(), dialog.defaultValue()]);
    if (reply === null) await dialog.dismiss();
    else await dialog.accept(reply);
  };
  page.on("dialog", handler);
  return asked;
}
