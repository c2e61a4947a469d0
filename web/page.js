// The board's terminal in the browser: xterm.js on a WebSocket to the board. Keys go out
// as "d" messages, the window's size as "rCOLUMNSxROWS"; the board's output comes back as
// binary UTF-8. 80 x 25 until the fit addon sizes the terminal to the window (never
// narrower than the 80 columns the board's screens are drawn for).
(function () {
  'use strict';
  const minimumColumns = 80;
  const term = new Terminal({
    cols: minimumColumns,
    rows: 25,
    fontFamily: '"Board Mono", "DejaVu Sans Mono", monospace',
    fontSize: 16,
    scrollback: 0,
    cursorBlink: true,
    // Cells painted black and cells never painted show the same background.
    theme: { background: '#000000', black: '#000000' },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById('terminal'));
  const closed = document.getElementById('closed');
  let socket = null;

  function open() { return socket !== null && socket.readyState === WebSocket.OPEN; }
  function sendSize() { if (open()) socket.send('r' + term.cols + 'x' + term.rows); }
  function fitWindow() {
    const size = fit.proposeDimensions();
    if (size && size.rows > 0) term.resize(Math.max(size.cols, minimumColumns), size.rows);
  }

  term.onResize(sendSize);
  term.onData(function (keys) { if (open()) socket.send('d' + keys); });
  window.addEventListener('resize', fitWindow);

  function connect() {
    closed.hidden = true;
    term.reset();
    socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () { sendSize(); term.focus(); };
    socket.onmessage = function (event) {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    };
    socket.onclose = function () {
      closed.hidden = false;
      document.getElementById('reconnect').focus();
    };
  }
  document.getElementById('reconnect').addEventListener('click', connect);
  // A page left for another (kept in the back/forward cache or not) ends its call, so its
  // node is free for the next caller.
  window.addEventListener('pagehide', function () { if (socket !== null) socket.close(1000); });

  // The cells are measured in the board's font, so it is loaded before the first fit.
  document.fonts.load('16px "Board Mono"').catch(function () {}).then(function () {
    fitWindow();
    connect();
  });
  window.boardTerminal = term; // for the board's own tests, which read the screen
})();
