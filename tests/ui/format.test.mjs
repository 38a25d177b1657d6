import { test } from "node:test";
import assert from "node:assert/strict";
import { homeTilde, formatSize, formatDuration, formatDate, formatDecimal } from "../../launcher/ui/js/format.js";

test("paths inside a home folder start with ~; others are unchanged", () => {
  const cases = [
    ["/Users/ana/Library/Application Support/x", "~/Library/Application Support/x"],
    ["/Users/ana", "~"],
    ["/Users/ana/", "~/"],
    ["/Volumes/EMBER_CROWN", "/Volumes/EMBER_CROWN"],
    ["/Volumes/Users/ana/x", "/Volumes/Users/ana/x"],
    ["/Users/", "/Users/"],
    ["/Usersfoo/ana", "/Usersfoo/ana"],
    ["relative/Users/ana", "relative/Users/ana"],
    ["", ""],
  ];
  for (const [path, want] of cases) assert.equal(homeTilde(path), want, path);
  assert.equal(homeTilde(null), "");
});

test("sizes step by 1024 with one decimal below 10 from KB up", () => {
  const KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  const cases = [
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [KiB, "1.0 KB"],
    [1.5 * KiB, "1.5 KB"],
    [9.96 * KiB, "10 KB"],
    [10 * KiB, "10 KB"],
    [12 * MiB, "12 MB"],
    [1.5 * GiB, "1.5 GB"],
    [3000 * GiB, "3000 GB"],
  ];
  for (const [bytes, want] of cases) assert.equal(formatSize(bytes), want, String(bytes));
  assert.equal(formatSize(undefined), "");
  assert.equal(formatSize(-1), "");
});

test("the unit is chosen after rounding: just under a unit reads 1.0 of the next one", () => {
  const KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  const cases = [
    [1023, "1023 B"],
    [1023.6 * KiB, "1.0 MB"],
    [1023.4 * KiB, "1023 KB"],
    [1048100, "1.0 MB"],
    [MiB - 1, "1.0 MB"],
    [1023.7 * MiB, "1.0 GB"],
    [9.96 * MiB, "10 MB"],
    [1024 * GiB, "1024 GB"],
  ];
  for (const [bytes, want] of cases) assert.equal(formatSize(bytes), want, String(bytes));
});

test("Portuguese numbers take the decimal comma; English keeps the point", () => {
  const KiB = 1024;
  assert.equal(formatSize(2.1 * KiB, "pt-BR"), "2,1 KB");
  assert.equal(formatSize(2.1 * KiB, "en"), "2.1 KB");
  assert.equal(formatSize(1.5 * KiB * KiB * KiB, "pt-BR"), "1,5 GB");
  assert.equal(formatSize(512, "pt-BR"), "512 B");
  assert.equal(formatDecimal(45, 1, "pt-BR"), "45,0");
  assert.equal(formatDecimal(30.06, 1, "en"), "30.1");
  assert.equal(formatDecimal(undefined, 1, "en"), "");
});

test("durations read m:ss below an hour and h:mm:ss from an hour", () => {
  const cases = [[0, "0:00"], [5, "0:05"], [65, "1:05"], [3599, "59:59"], [3600, "1:00:00"],
    [3723, "1:02:03"], [36000 + 59, "10:00:59"], [61.9, "1:01"], [-4, "0:00"]];
  for (const [secs, want] of cases) assert.equal(formatDuration(secs), want, String(secs));
});

test("dates are local and follow the page language", () => {
  const secs = Date.UTC(2024, 2, 5, 12, 0, 0) / 1000;
  const en = formatDate(secs, "en");
  const pt = formatDate(secs, "pt-BR");
  assert.match(en, /2024/);
  assert.match(pt, /2024/);
  assert.notEqual(en, pt);
  assert.equal(formatDate(0, "en"), "");
});
