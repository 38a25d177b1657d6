// A tiny publish/subscribe hub the page modules use to hear about shared changes
// ("status", "lang", "settings-saved", answers of refreshed commands).
export function createBus() {
  const handlers = new Map();
  return {
    on(topic, fn) {
      if (!handlers.has(topic)) handlers.set(topic, new Set());
      handlers.get(topic).add(fn);
      return () => handlers.get(topic).delete(fn);
    },
    emit(topic, value) {
      for (const fn of handlers.get(topic) || []) fn(value);
    },
  };
}
