// The page side of the command bridge, injected into the main window's top frame before any
// page script runs. window.__ZELTO__ is the public API (invoke, listen); the internal object
// carries the channel the shell answers through.
(function () {
  'use strict';
  if (window.__ZELTO_INTERNALS__) return;

  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zelto;
  var pending = new Map();
  var listeners = new Map();  // event name -> Map(listener id -> callback)
  var nextCall = 1;
  var nextListener = 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') {
        reject('command name must be a string');
        return;
      }
      if (!channel) {
        reject('the desktop command channel is not available');
        return;
      }
      var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var text;
      try {
        text = raw ? '{}' : JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject('arguments are not JSON: ' + String(e && e.message ? e.message : e));
        return;
      }
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        channel.postMessage({ id: id, cmd: cmd, args: text, raw: raw });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  // Called by the shell: ok answers carry compact JSON text, rejections a plain text.
  function answer(id, ok, payload) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(payload);
      return;
    }
    var value;
    try {
      value = JSON.parse(payload);
    } catch (e) {
      call.reject('the desktop shell answered with invalid JSON');
      return;
    }
    call.resolve(value);
  }

  function listen(event, callback) {
    if (typeof callback !== 'function') return Promise.reject('listener must be a function');
    var id = nextListener++;
    var group = listeners.get(event);
    if (!group) {
      group = new Map();
      listeners.set(event, group);
    }
    group.set(id, callback);
    var unlisten = function () {
      var g = listeners.get(event);
      if (g) g.delete(id);
    };
    return Promise.resolve(unlisten);
  }

  // Called by the shell for every event; one failing listener does not stop the others.
  function dispatch(event, payload) {
    var group = listeners.get(event);
    if (!group) return;
    var value;
    try {
      value = JSON.parse(payload);
    } catch (e) {
      return;
    }
    Array.from(group.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: value });
      } catch (e) {
        console.error(e);
      }
    });
  }

  // The dialog layer's page script: alert shows a native box without waiting; confirm shows a
  // native confirm box and returns a promise of the answer.
  if (channel) {
    window.alert = function (message) {
      try {
        channel.postMessage({ kind: 'alert', text: message === undefined ? '' : String(message) });
      } catch (e) {
        /* nothing to report to */
      }
    };
    window.confirm = function (message) {
      return new Promise(function (resolve) {
        var id = nextCall++;
        pending.set(id, { resolve: resolve, reject: function () { resolve(false); } });
        try {
          channel.postMessage({ kind: 'confirm', id: id, text: message === undefined ? '' : String(message) });
        } catch (e) {
          pending.delete(id);
          resolve(false);
        }
      });
    };
  }

  Object.defineProperty(window, '__ZELTO_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, answer: answer, dispatch: dispatch, label: 'main' }),
    configurable: false,
    writable: false,
  });
  Object.defineProperty(window, '__ZELTO__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen }),
    }),
    configurable: false,
    writable: false,
  });
})();
