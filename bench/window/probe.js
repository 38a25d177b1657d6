// The measurement the page runs in both transports. Both drivers evaluate this file unchanged as
// one function expression and call it with a JSON parameter object; it imports the page's own
// bridge (the module instance the page itself uses, so no second event stream is opened) and
// times it with performance.now().
//
//   {phase: "calls", count}                  sequential invoke("get_settings", {})
//   {phase: "events", name, payload, count, emit, stallMs}
//                                             count events emitted by one request, delivered
//                                             to listen(name, fn)
//
// emit is the one piece that differs between the transports: {via: "invoke", cmd} sends the
// window's debug command through the bridge, {via: "fetch", path, token} posts to the
// development server's emit route.
(async function probe(params) {
  const ipc = await import("/js/ipc.js");
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function emitter(how, name) {
    if (how.via === "invoke") {
      return (payload, count) => ipc.invoke(how.cmd, { name, payload, count });
    }
    if (how.via === "fetch") {
      return async (payload, count) => {
        const response = await fetch(how.path, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-EC-Token": how.token },
          body: JSON.stringify({ name, payload, count }),
        });
        if (!response.ok) throw `${how.path}: HTTP ${response.status} ${await response.text()}`;
      };
    }
    throw `unknown emit route ${JSON.stringify(how)}`;
  }

  // Only the total: WebKit rounds performance.now() to whole milliseconds.
  async function calls({ count }) {
    const t0 = performance.now();
    for (let i = 0; i < count; i++) await ipc.invoke("get_settings", {});
    return { ms: performance.now() - t0 };
  }

  async function events({ name, payload, count, emit: how, stallMs }) {
    const emit = emitter(how, name);
    let seen = 0;
    let warm = false;
    let last = 0;
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    const stop = ipc.listen(name, (event) => {
      if (event && event.warmup) {
        warm = true;
        return;
      }
      last = performance.now();
      if (++seen === count) finish();
    });
    try {
      // An event stream may still be connecting: send marked events until one comes back.
      for (let tries = 0; !warm; tries++) {
        if (tries === 50) throw "no warm-up event came back within 10 s";
        await emit({ warmup: true }, 1);
        for (let i = 0; i < 20 && !warm; i++) await sleep(10);
      }
      const t0 = performance.now();
      let failure = null;
      const request = emit(payload, count).then(
        () => performance.now() - t0,
        (error) => {
          failure = String(error);
          finish();
        },
      );
      // A stream that is cut loses events: stop once none has come for stallMs.
      const watchdog = setInterval(() => {
        if (performance.now() - (last || t0) > stallMs) finish();
      }, 250);
      await finished;
      clearInterval(watchdog);
      if (failure) throw failure;
      const ms = (last || performance.now()) - t0;
      return { seen, ms, requestMs: await request };
    } finally {
      stop();
    }
  }

  const phases = { calls, events };
  return { transport: ipc.transport(), ...(await phases[params.phase](params)) };
})
