// The disc's background picture comes in the status as a base64 data URL of megabytes. Given to
// an <img> as its address, it costs the page's main thread tens of milliseconds to take in
// before the picture even starts decoding. Drawn into a <canvas> instead, its bytes are decoded
// straight from the text (Uint8Array.fromBase64) and the picture off the main thread
// (createImageBitmap), and no address is loaded at all. Where the engine lacks either, the
// picture is decoded from its data URL by an Image and drawn the same way.

/**
 * A painter for one canvas: give it the status's data URL (or null) at every draw. It returns a
 * promise that settles once the canvas shows that picture (at the picture's own size), at once
 * while the picture stays the same; a picture that fails to decode leaves the canvas as it was.
 * When a newer picture comes while an older one decodes, only the newer is drawn.
 */
export function artPainter(canvas, env = globalThis) {
  let source = null;
  let drawn = Promise.resolve();
  let latest = 0;

  const draw = async (dataUrl, turn) => {
    const picture = await decodePicture(dataUrl, env);
    try {
      if (turn !== latest) return;
      canvas.width = picture.naturalWidth ?? picture.width;
      canvas.height = picture.naturalHeight ?? picture.height;
      canvas.getContext("2d").drawImage(picture, 0, 0);
    } finally {
      if (picture.close) picture.close();
    }
  };

  return (dataUrl) => {
    if (dataUrl === source) return drawn;
    source = dataUrl || null;
    latest += 1;
    drawn = source ? draw(source, latest).catch(() => {}) : Promise.resolve();
    return drawn;
  };
}

/** The picture of a data URL as something a canvas draws: an ImageBitmap, or a decoded Image. */
async function decodePicture(dataUrl, env) {
  const comma = dataUrl.indexOf(",");
  const header = dataUrl.slice("data:".length, comma);
  if (header.endsWith(";base64") && env.Uint8Array.fromBase64 && env.createImageBitmap) {
    const bytes = env.Uint8Array.fromBase64(dataUrl.slice(comma + 1));
    return env.createImageBitmap(new env.Blob([bytes], { type: header.split(";")[0] }));
  }
  const image = new env.Image();
  image.src = dataUrl;
  await image.decode();
  return image;
}
