// The page's side of the shell bridge, injected at document start before the
// page's own script. It offers window.__SHELL__ with invoke and listen.
//
// Everything crosses as JSON text: WebKit does not keep object key order in
// structured values, and a function inside a posted value would leave its
// promise unsettled.
(() => {
  "use strict";

  // The channel name is the one the shell registers (web_view_gtk.cpp).
  const channel = window.webkit.messageHandlers.pixlatchShell;
  // Event name -> Set of registrations; a registration is its own object so
  // that the same handler registered twice is called twice and unlistened once.
  const listeners = new Map();

  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ command, args });
    } catch (error) {
      return Promise.reject(error);
    }
    return channel.postMessage(message).then((text) => JSON.parse(text));
  }

  function listen(eventName, handler) {
    if (typeof eventName !== "string") return Promise.reject(new TypeError("event name must be a string"));
    if (typeof handler !== "function") return Promise.reject(new TypeError("event handler must be a function"));
    let registrations = listeners.get(eventName);
    if (registrations === undefined) {
      registrations = new Set();
      listeners.set(eventName, registrations);
    }
    const registration = { handler };
    registrations.add(registration);
    return Promise.resolve(() => {
      registrations.delete(registration);
    });
  }

  // Called by the shell for every event it sends this page.
  function deliver(eventName, payloadText) {
    const registrations = listeners.get(eventName);
    if (registrations === undefined || registrations.size === 0) return;
    const payload = JSON.parse(payloadText);
    for (const registration of [...registrations]) {
      try {
        registration.handler({ event: eventName, payload });
      } catch (error) {
        // One failing handler must not keep the event from the others.
        console.error(error);
      }
    }
  }

  const locked = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, "__SHELL__", { ...locked, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__pixlatchShellDeliver", { ...locked, value: deliver });
})();
