import { test } from "node:test";
import assert from "node:assert/strict";
import { artPainter } from "../../launcher/ui/js/art.js";

const png = (text) => `data:image/png;base64,${Buffer.from(text).toString("base64")}`;

/** A canvas that records what was drawn on it and at which size. */
function fakeCanvas() {
  const canvas = { width: 300, height: 150, drawn: [] };
  canvas.getContext = () => ({ drawImage: (picture) => canvas.drawn.push([picture.label, canvas.width, canvas.height]) });
  return canvas;
}

/**
 * An engine whose pictures are "WxH:label" texts. With base64 decoding, createImageBitmap takes
 * the blob's text (each call can be held back by `hold`); without it, Image decodes data URLs.
 */
function engine({ native = true, hold = () => null } = {}) {
  const picture = (text) => {
    const [size, label] = text.split(":");
    if (!label) throw new Error("not a picture");
    const [width, height] = size.split("x").map(Number);
    return { width, height, label };
  };
  const made = [];
  const env = { Blob, made, closed: [] };
  env.Uint8Array = class extends Uint8Array {};
  if (native) {
    env.Uint8Array.fromBase64 = (text) => Uint8Array.from(Buffer.from(text, "base64"));
    env.createImageBitmap = async (blob) => {
      made.push(blob.type);
      const text = await blob.text();
      await hold(text);
      return { ...picture(text), close() { env.closed.push(this.label); } };
    };
  }
  env.Image = class {
    decode() {
      const text = Buffer.from(this.src.slice(this.src.indexOf(",") + 1), "base64").toString();
      const { width, height, label } = picture(text);
      Object.assign(this, { naturalWidth: width, naturalHeight: height, width: 0, height: 0, label });
      return Promise.resolve();
    }
  };
  return env;
}

test("the picture is drawn at its own size, once while it stays the same", async () => {
  for (const native of [true, false]) {
    const env = engine({ native });
    const canvas = fakeCanvas();
    const paint = artPainter(canvas, env);
    await paint(png("192x108:one"));
    assert.deepEqual(canvas.drawn, [["one", 192, 108]], `native ${native}`);
    await paint(png("192x108:one")); // every status refresh brings the same text again
    assert.deepEqual(canvas.drawn, [["one", 192, 108]], `native ${native}: not drawn again`);
    if (native) {
      assert.deepEqual(env.made, ["image/png"], "decoded from the bytes, with the data URL's type");
      assert.deepEqual(env.closed, ["one"], "the bitmap is let go once drawn");
    }
  }
});

test("a newer picture wins over an older one still decoding; none draws nothing", async () => {
  let release;
  const slow = new Promise((resolve) => {
    release = resolve;
  });
  const env = engine({ hold: (text) => (text.endsWith(":old") ? slow : null) });
  const canvas = fakeCanvas();
  const paint = artPainter(canvas, env);
  const old = paint(png("10x10:old"));
  await paint(png("20x20:new"));
  release();
  await old;
  assert.deepEqual(canvas.drawn, [["new", 20, 20]]);
  assert.deepEqual(env.closed.sort(), ["new", "old"], "the late bitmap is let go too");

  await paint(null);
  assert.deepEqual(canvas.drawn, [["new", 20, 20]]);
  await paint(png("20x20:new"));
  assert.equal(canvas.drawn.length, 2, "a picture that comes back after none is drawn again");
});

test("a picture that cannot be decoded leaves the canvas as it was, and the promise settles", async () => {
  for (const native of [true, false]) {
    const env = engine({ native });
    const canvas = fakeCanvas();
    const paint = artPainter(canvas, env);
    await paint(png("8x8:kept"));
    await paint(png("not a picture"));
    assert.deepEqual(canvas.drawn, [["kept", 8, 8]], `native ${native}`);
    assert.deepEqual([canvas.width, canvas.height], [8, 8], `native ${native}`);
  }
});
