import { test } from "node:test";
import assert from "node:assert/strict";
import { createSettingsStore } from "../../launcher/ui/js/settings.js";

function recorder({ fail = false } = {}) {
  const calls = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === "save_settings" && fail) throw "disk full";
    return null;
  };
  return { calls, invoke };
}

test("a key's registered follow-ups run after the save that carries its change, once", async () => {
  const { calls, invoke } = recorder();
  const ran = [];
  const store = createSettingsStore({ invoke, delayMs: 5 });
  store.afterSave("gameIcon", (saved) => ran.push(["status", saved.gameIcon, calls.length]));
  store.afterSave("mouse", () => ran.push(["inputMap"]));
  store.set("gameIcon", true);
  store.set("gameIcon", false);
  store.set("aa", "smaa");
  assert.equal(await store.flush(), true);
  assert.deepEqual(ran, [["status", false, 1]], "after the one save, with its values");
  store.set("aa", "fxaa");
  await store.flush();
  assert.equal(ran.length, 1, "a change of another key does not run it");
});

test("saveNow and flush tell whether the record was written", async () => {
  const failing = recorder({ fail: true });
  const errors = [];
  const store = createSettingsStore({ invoke: failing.invoke, onError: (e) => errors.push(e), delayMs: 5 });
  assert.equal(await store.saveNow(), false);
  assert.deepEqual(errors, ["disk full"]);
  const ok = createSettingsStore({ invoke: recorder().invoke, delayMs: 5 });
  assert.equal(await ok.saveNow(), true);
  assert.equal(await ok.flush(), true, "nothing waiting: the last outcome");
});
