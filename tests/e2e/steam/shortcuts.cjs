// Steam's shortcuts.vdf through steam-shortcut-editor, a reader and writer independent of the
// launcher, for the launcher's tests:
//   node shortcuts.cjs read FILE    prints {"file": <the file as the editor reads it>,
//                                   "same": <the editor writes those very bytes back>}
//   node shortcuts.cjs write FILE   writes the JSON object given on standard input
'use strict';
const fs = require('fs');
const editor = require('steam-shortcut-editor');

const [mode, file] = process.argv.slice(2);
const raw = { autoConvertArrays: false, autoConvertBooleans: false };
if (mode === 'read') {
  const bytes = fs.readFileSync(file);
  const parsed = editor.parseBuffer(bytes, raw);
  const same = Buffer.compare(editor.writeBuffer(parsed), bytes) === 0;
  process.stdout.write(JSON.stringify({ file: parsed, same }));
} else if (mode === 'write') {
  fs.writeFileSync(file, editor.writeBuffer(JSON.parse(fs.readFileSync(0, 'utf8'))));
} else {
  process.stderr.write('usage: node shortcuts.cjs read FILE | write FILE\n');
  process.exit(2);
}
