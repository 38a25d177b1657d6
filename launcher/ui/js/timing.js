// Small timing helpers: a restartable delay and a guard that keeps only the newest answer.

/**
 * Calls `fn` once `ms` milliseconds after the last call of the returned function, with the
 * arguments of that last call. `flush()` runs a pending call now; `cancel()` drops it.
 */
export function debounce(fn, ms) {
  let timer = null;
  let pendingArgs = null;
  const fire = () => {
    timer = null;
    const args = pendingArgs;
    pendingArgs = null;
    return fn(...args);
  };
  const debounced = (...args) => {
    pendingArgs = args;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(fire, ms);
  };
  debounced.flush = () => {
    if (timer === null) return undefined;
    clearTimeout(timer);
    return fire();
  };
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    pendingArgs = null;
  };
  debounced.pending = () => timer !== null;
  return debounced;
}

/** Numbers calls in order; only the newest number is current. */
export function sequenceGuard() {
  let latest = 0;
  return {
    next: () => ++latest,
    isCurrent: (n) => n === latest,
  };
}

/**
 * Wraps an async `call` so that only the answer to the newest call reaches `apply`.
 * Each call resolves to { current, value } (or rejects when the newest call failed;
 * failures of superseded calls are dropped).
 */
export function newestOnly(call, apply) {
  const guard = sequenceGuard();
  return async (...args) => {
    const n = guard.next();
    let value;
    try {
      value = await call(...args);
    } catch (error) {
      if (guard.isCurrent(n)) throw error;
      return { current: false, value: undefined };
    }
    const current = guard.isCurrent(n);
    if (current) apply(value);
    return { current, value };
  };
}
