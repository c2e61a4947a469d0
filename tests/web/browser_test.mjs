// A caller in headless Chromium on a served demo board: log in on the page, the mail-check
// picker read from xterm.js's own buffer (title box, check marks, the bar's colours), a flip
// stored, the page height following a window resize, a second caller over Debian's telnet
// (each sees the other in who is online, a page waits for the receiver's menu), a message
// written in the full-screen editor (cursor keys, word wrap, Ctrl-Z) and read
// back, a change of screen lines in the settings that the next screen follows, and a
// WebSocket from another origin refused. Usage: node browser_test.mjs BOARD_EXECUTABLE ARTIFACT_DIR [--tls]
// With --tls the board serves the page over HTTPS with a certificate made here (openssl),
// which the browser is told to take. Exit 77 (a skip) when Chromium or playwright-core is not there.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';

const SKIP = 77;
const [boardExe, artifactDir, mode] = process.argv.slice(2);
const tls = mode === '--tls';
if (!boardExe || !artifactDir) {
  console.error('usage: browser_test.mjs BOARD_EXECUTABLE ARTIFACT_DIR');
  process.exit(2);
}

function which(name) {
  const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
  return found.status === 0 ? found.stdout.trim() : '';
}
const chromiumPath = which('chromium');
if (!chromiumPath) {
  console.log('SKIPPED: no chromium on this machine');
  process.exit(SKIP);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (error) {
  console.log('SKIPPED: playwright-core is not installed (npm ci in tests/web): ' + error.message);
  process.exit(SKIP);
}

const deadlineMs = 20000;
const password = 'secret';
const menuPrompt = 'your choice:';
const helpLine = 'Cursor Up/Down';
const mailCheckTitle = 'Select Areas To Check for New Mail';
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
}

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'board-web-'));
const boardDir = path.join(workDir, 'board');
let server = null;
let context = null;
let telnet = null;

function board(args, input) {
  return execFileSync(boardExe, [...args, '--board', boardDir], { encoding: 'utf8', input });
}

// Sets `key = value` in board.ini's [serve] section (added at its top when it is not there).
function setServe(key, value) {
  const file = path.join(boardDir, 'board.ini');
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  let section = '';
  let done = false;
  for (let i = 0; i < lines.length; ++i) {
    const header = lines[i].match(/^\s*\[(.*)\]\s*$/);
    if (header) section = header[1];
    else if (section === 'serve' && lines[i].match(new RegExp(`^\\s*${key}\\s*=`))) {
      lines[i] = `${key} = ${value}`;
      done = true;
    }
  }
  if (!done) {
    const at = lines.findIndex((line) => /^\s*\[serve\]\s*$/.test(line));
    if (at < 0) throw new Error('no [serve] in board.ini');
    lines.splice(at + 1, 0, `${key} = ${value}`);
  }
  fs.writeFileSync(file, lines.join('\n'));
}

// Started as root, the server becomes the board's owner and never serves as root: the
// board goes to "nobody" first.
function handOver() {
  if (process.getuid() !== 0) return;
  const nobody = 65534;
  fs.chmodSync(workDir, fs.statSync(workDir).mode | 0o001);
  const give = (place) => {
    fs.lchownSync(place, nobody, nobody);
    if (fs.lstatSync(place).isDirectory()) for (const name of fs.readdirSync(place)) give(path.join(place, name));
  };
  give(boardDir);
}

let telnetPort = 0;
function serve() {
  handOver();
  return new Promise((resolve, reject) => {
    server = spawn(boardExe, ['serve', '--board', boardDir, '--listen', '127.0.0.1:0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const timer = setTimeout(() => reject(new Error('the board did not listen: ' + out)), deadlineMs);
    server.stdout.on('data', (bytes) => {
      out += bytes;
      const found = out.match(/web listening on 127\.0\.0\.1:([0-9]+)\r?\n/);
      const telnet = out.match(/(?:^|\n)listening on 127\.0\.0\.1:([0-9]+)\r?\n/);
      if (found && telnet) {
        telnetPort = Number(telnet[1]);
        clearTimeout(timer);
        resolve(Number(found[1]));
      }
    });
    server.on('exit', (code) => reject(new Error(`the board's server ended (${code}): ${out}`)));
  });
}

// The upgrade the page makes, with the Origin given; resolves the HTTP status the board answers.
function upgradeStatus(port, origin) {
  return new Promise((resolve, reject) => {
    const request = (tls ? https : http).request({
      rejectUnauthorized: false,
      host: '127.0.0.1',
      port,
      path: '/ws',
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64'),
        Origin: origin,
      },
    });
    request.setTimeout(deadlineMs, () => request.destroy(new Error('no answer to the upgrade')));
    request.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on('response', (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('error', reject);
    request.end();
  });
}

async function main() {
  execFileSync(boardExe, ['init', boardDir, '--demo', '--no-messages'], { encoding: 'utf8' });
  setServe('ssh', '');
  setServe('web', '127.0.0.1:0');
  // The door's limits as init writes them: the page's files, fetched several at once, are
  // no callers logging in.
  board(['user', 'set', 'Demo', '--password-stdin'], password + '\n');
  board(['user', 'add', 'Second', '--password-stdin'], password + '\n');
  if (tls) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', path.join(boardDir, 'key.pem'), '-out', path.join(boardDir, 'cert.pem'), '-days', '2',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    setServe('web tls cert', 'cert.pem');
    setServe('web tls key', 'key.pem');
  }
  const port = await serve();
  const origin = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;

  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  if (tls) args.push('--ignore-certificate-errors');
  context = await chromium.launchPersistentContext(path.join(workDir, 'chromium-profile'), {
    executablePath: chromiumPath,
    headless: true,
    args,
    ignoreHTTPSErrors: tls,
    viewport: { width: 1000, height: 720 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(deadlineMs);
  const pageResponse = await page.goto(origin + '/');
  check(pageResponse.headers()['cache-control'] === 'no-store',
    `the page is not kept by the browser (Cache-Control: ${pageResponse.headers()['cache-control']})`);
  if (tls) check((await page.evaluate(() => location.protocol)) === 'https:', 'the page came over HTTPS');

  const screen = () =>
    page.evaluate(() => {
      const buffer = window.boardTerminal.buffer.active;
      const rows = [];
      for (let y = 0; y < window.boardTerminal.rows; ++y) {
        rows.push(buffer.getLine(buffer.viewportY + y)?.translateToString(true) ?? '');
      }
      return rows;
    });
  // `later`, when given, must show on a row below it too (a prompt drawn after a line).
  const waitForText = async (part, later) => {
    const end = Date.now() + deadlineMs;
    for (;;) {
      const rows = await screen();
      const row = rows.findIndex((line) => line.includes(part));
      if (row >= 0 && (later === undefined || rows.slice(row + 1).some((line) => line.includes(later)))) return { rows, row };
      if (Date.now() > end) throw new Error(`"${part}" never showed; the screen:\n${rows.join('\n')}`);
      await page.waitForTimeout(50);
    }
  };
  // Colour of the cell at (row, column): palette number, or -1 for the default.
  const cellColours = (row, column) =>
    page.evaluate(
      ([y, x]) => {
        const buffer = window.boardTerminal.buffer.active;
        const cell = buffer.getLine(buffer.viewportY + y).getCell(x);
        return {
          bg: cell.isBgDefault() ? -1 : cell.getBgColor(),
          fg: cell.isFgDefault() ? -1 : cell.getFgColor(),
        };
      },
      [row, column],
    );
  const userJson = () => JSON.parse(board(['user', 'show', 'Demo', '--json']));
  const terminalRows = () => page.evaluate(() => window.boardTerminal.rows);

  // The picker's left column holds the page height's areas and no more; it takes the
  // screen less its five fixed lines, at most twenty.
  const pageFor = (screenRows) => Math.min(screenRows - 5, 20);
  const pageHeightIs = (rows, height) => {
    const first = rows.findIndex((line) => line.includes('Local Announcements'));
    return (
      first >= 0 &&
      (rows[first + height - 1] ?? '').includes(`${height} `) &&
      !(rows[first + height] ?? '').includes(` ${height + 1} `)
    );
  };

  const boardName = fs.readFileSync(path.join(boardDir, 'board.ini'), 'utf8').match(/^\s*name\s*=\s*(.*?)\s*$/m)?.[1];
  check(boardName && (await page.title()) === boardName, `the page title is the board's name (${await page.title()})`);

  await waitForText('Name:');
  await page.keyboard.type('Demo');
  await page.keyboard.press('Enter');
  await waitForText('Password:');
  await page.keyboard.type(password);
  await page.keyboard.press('Enter');
  await waitForText(menuPrompt);

  const rowsAtStart = await terminalRows();
  check(rowsAtStart > 25, `the fit addon sized the terminal to the window (${rowsAtStart} rows)`);
  await page.keyboard.type('M');
  let { rows } = await waitForText(helpLine);
  const title = rows.findIndex((line) => line.includes(mailCheckTitle));
  check(title > 0, 'the picker shows the mail-check title');
  if (title > 0) {
    const box = /[─═┌┐└┘╔╗╚╝│║]/;
    check(box.test(rows[title - 1]) && box.test(rows[title + 1]) && box.test(rows[title]),
      'the title sits in a drawn box:\n' + rows.slice(title - 1, title + 2).join('\n'));
  }
  check(pageHeightIs(rows, pageFor(rowsAtStart)), `the picker's page is ${pageFor(rowsAtStart)} rows at ${rowsAtStart}`);
  const chatRow = rows.findIndex((line) => line.includes('General Chat'));
  const firstRow = rows.findIndex((line) => line.includes('Local Announcements'));
  check(chatRow > 0 && rows[chatRow].charAt(5) === '√', 'area 2 starts with its check mark');

  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press(' ');
  const end = Date.now() + deadlineMs;
  while ((await screen())[chatRow].charAt(5) === '√' && Date.now() < end) await page.waitForTimeout(50);
  rows = await screen();
  check(rows[chatRow].charAt(5) !== '√', 'the flip takes area 2\'s check mark away');
  const newcomersRow = rows.findIndex((line) => line.includes("Newcomers' Corner"));
  check(newcomersRow > 0 && rows[newcomersRow].charAt(5) === '√', 'area 3 keeps its check mark');
  check(rows[firstRow].charAt(5) === '!', 'forced area 1 shows the forced mark');

  // Space moves the bar on to area 3; it stands there in colours of its own.
  const barCell = await cellColours(newcomersRow, 10);
  const plainCell = await cellColours(newcomersRow + 1, 10);
  check(barCell.bg !== plainCell.bg || barCell.fg !== plainCell.fg,
    `the bar's colours differ from a plain row's (${JSON.stringify(barCell)} against ${JSON.stringify(plainCell)})`);
  check(barCell.bg !== -1, 'the bar has a background colour');
  // Black painted on a cell looks like the unpainted background around it.
  const backgrounds = await page.evaluate(() => {
    const theme = window.boardTerminal.options.theme ?? {};
    return { black: (theme.black ?? '').toLowerCase(), background: (theme.background ?? '').toLowerCase() };
  });
  check(backgrounds.black !== '' && backgrounds.black === backgrounds.background,
    `one background for black and unpainted cells (${JSON.stringify(backgrounds)})`);

  fs.mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, tls ? 'web-picker-https.png' : 'web-picker.png') });

  await page.keyboard.press('Escape');
  await waitForText(menuPrompt);
  check(JSON.stringify(userJson().mailCheck) === '[1,3,5,36]', `the flip is stored (${JSON.stringify(userJson().mailCheck)})`);

  // A shorter window: the board hears the new size and the picker's page follows it.
  await page.setViewportSize({ width: 1000, height: 420 });
  const resizeEnd = Date.now() + deadlineMs;
  while ((await terminalRows()) === rowsAtStart && Date.now() < resizeEnd) await page.waitForTimeout(50);
  const rowsAfter = await terminalRows();
  check(rowsAfter < rowsAtStart && rowsAfter >= 10, `the terminal follows the window (${rowsAtStart} to ${rowsAfter} rows)`);
  await page.keyboard.type('M');
  ({ rows } = await waitForText(helpLine));
  check(pageHeightIs(rows, pageFor(rowsAfter)), `the picker's page is ${pageFor(rowsAfter)} rows after the resize`);
  await page.keyboard.press('Escape');
  await waitForText(menuPrompt);

  await whoAndPagesWithTelnet(page, waitForText);
  await writeInTheFullScreenEditor(page, waitForText, screen);

  // Screen lines set in the settings: the next screen, the picker, takes its page from
  // them and no longer from the window.
  const lines = Math.max(10, rowsAfter - 8);
  await page.keyboard.type('Y');
  await waitForText('Your choice: ');
  await page.keyboard.type('4');
  await waitForText('or T for from my terminal');
  await page.keyboard.type(String(lines));
  await page.keyboard.press('Enter');
  await waitForText(`Screen lines: ${lines}`, 'Your choice: ');
  await page.keyboard.type('Q');
  await waitForText(menuPrompt);
  check(userJson().lines === lines, `the lines are stored (${userJson().lines})`);
  await page.keyboard.type('M');
  ({ rows } = await waitForText(helpLine));
  check(pageFor(lines) !== pageFor(rowsAfter) && pageHeightIs(rows, pageFor(lines)),
    `the picker's page is ${pageFor(lines)} rows for ${lines} screen lines on a terminal of ${rowsAfter}`);
  await page.keyboard.press('Escape');
  await waitForText(menuPrompt);

  check((await upgradeStatus(port, origin)) === 101, 'the page\'s own origin gets its WebSocket');
  const foreign = await upgradeStatus(port, 'http://elsewhere.example');
  check(foreign !== 101, `a WebSocket from another origin is refused (HTTP ${foreign})`);

  // Leaving the page ends the call at once, long before a ping would find it gone, even
  // when the browser keeps the page (and so its socket) for the back button: the event
  // such a page gets is given here, the page itself left as it is.
  const takenNodes = () => JSON.parse(board(['nodes', '--json'])).filter((node) => node.user !== null).length;
  check(takenNodes() === 1, 'the caller holds a node');
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true })));
  const leftEnd = Date.now() + 10000;
  while (takenNodes() > 0 && Date.now() < leftEnd) await new Promise((resolve) => setTimeout(resolve, 50));
  check(takenNodes() === 0, 'the node is free once the caller has left the page');
}

// A message posted from the menu in the full-screen editor: a line typed past the width
// wraps at its last blank, the cursor keys go back to mend it, Ctrl-Z saves; the reader
// shows it as written.
async function writeInTheFullScreenEditor(page, waitForText, screen) {
  const width = (await page.evaluate(() => window.boardTerminal.cols)) - 1;
  const words = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet'];
  const typed = [];
  while (typed.join(' ').length <= width) typed.push(words[typed.length % words.length]);
  typed.push('kilo');
  let fits = 0;
  while (typed.slice(0, fits + 1).join(' ').length <= width) ++fits;
  const first = typed.slice(0, fits).join(' ');
  const second = typed.slice(fits).join(' ');
  const third = 'Second paragraph.';

  await page.keyboard.type('P');
  await waitForText('To (Enter for ');
  await page.keyboard.press('Enter');
  await waitForText('Subject: ');
  await page.keyboard.type('Caf\u00e9 from Chromium'); // a letter beyond ASCII, as the browser sends it
  await page.keyboard.press('Enter');
  await waitForText(' Line 1 of 1, column 1');
  await page.keyboard.type(typed.join(' '));
  let { rows } = await waitForText(` Line 2 of 2, column ${second.length + 1}`);
  check(rows[2] === first && rows[3] === second,
    `the line wraps at its last blank within ${width} columns:\n${rows.slice(2, 4).join('\n')}`);

  // The first word goes, from the start of the line above; a new line after the second.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Home');
  for (let i = 0; i < 'alpha '.length; ++i) await page.keyboard.press('Delete');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type(third);
  ({ rows } = await waitForText(` Line 3 of 3, column ${third.length + 1}`));
  const cursor = await page.evaluate(() => {
    const buffer = window.boardTerminal.buffer.active;
    return { x: buffer.cursorX, y: buffer.cursorY };
  });
  check(rows[2] === first.slice('alpha '.length) && rows[3] === second && rows[4] === third,
    `the text as mended:\n${rows.slice(2, 5).join('\n')}`);
  check(cursor.y === 4 && cursor.x === third.length, `the cursor stands after the new line's text (${JSON.stringify(cursor)})`);
  await page.keyboard.press('Control+z');
  const saved = await waitForText('Saved as message ');
  const number = saved.rows[saved.row].match(/Saved as message ([0-9]+) in area ([0-9]+)/);
  check(number !== null, `the message is saved (${saved.rows[saved.row]})`);
  await waitForText('Press a key for the menu.');
  await page.keyboard.press(' ');
  await waitForText(menuPrompt);
  if (number) {
    const message = JSON.parse(board(['msg', 'show', number[2], number[1], '--json']));
    const body = `${first.slice('alpha '.length)}\n${second}\n${third}\n`;
    check(message.body === body && message.subject === 'Caf\u00e9 from Chromium',
      `the body and subject as stored (${JSON.stringify(message.subject)}: ${JSON.stringify(message.body)})`);
  }

  await page.keyboard.type('R');
  ({ rows } = await waitForText(third, 'top: '));
  const read = rows.some((line) => line.includes('from Chromium')) && rows.some((line) => line === second);
  check(read, 'the reader shows the message as written' + (read ? '' : `:\n${rows.join('\n')}`));
  // Leaving the reader, TAGALONG offers the area for the mail check (the demo board's setting).
  await page.keyboard.type('S');
  await waitForText('in your Personal Mail scan? [Y/n]');
  await page.keyboard.type('n');
  await waitForText(menuPrompt);
}

// What a terminal shows of `bytes`: escape sequences and carriage returns gone.
const plainText = (bytes) => bytes.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replace(/\r/g, '');

// Second on node 2 through Debian's telnet on a terminal of its own (util-linux's script),
// beside the browser's Demo on node 1, who sits at the menu.
async function whoAndPagesWithTelnet(page, waitForText) {
  telnet = spawn('script', ['-qfec', `telnet 127.0.0.1 ${telnetPort}`, '/dev/null'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  let expected = 0;
  telnet.stdout.on('data', (bytes) => {
    out += bytes.toString('latin1');
  });
  const ended = new Promise((resolve) => telnet.once('exit', resolve));
  // Waits for `part` after the last text expected; where it starts.
  const expect = async (part) => {
    const end = Date.now() + deadlineMs;
    for (;;) {
      const at = plainText(out).indexOf(part, expected);
      if (at >= 0) {
        expected = at + part.length;
        return at;
      }
      if (Date.now() > end) throw new Error(`telnet never showed "${part}":\n${plainText(out).slice(expected)}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  };
  const type = (keys) => telnet.stdin.write(keys);
  // The browser's who is online, and back to its menu: the row naming `user`.
  const browserSees = async (user) => {
    await page.keyboard.type('L');
    const { rows } = await waitForText('Press a key for the menu.');
    await page.keyboard.press(' ');
    await waitForText(menuPrompt);
    return rows.find((line) => line.includes(user)) ?? '';
  };

  await expect('Name: ');
  type('Second\r');
  await expect('Password: ');
  type(password + '\r');
  await expect(menuPrompt);
  let row = await browserSees('Second');
  check(/^ 2 +Second +At the menu/.test(row), `the browser's caller sees telnet's at the menu (${row})`);

  type('M');
  await expect(helpLine);
  row = await browserSees('Second');
  check(row.includes('User Selecting New Mail Areas'), `and in the picker, by the module's text (${row})`);
  await page.keyboard.type('X');
  await waitForText("(or a user's name): ");
  await page.keyboard.type('Second');
  await page.keyboard.press('Enter');
  await waitForText('Page for Second on node 2: ');
  await page.keyboard.type('From the browser');
  await page.keyboard.press('Enter');
  await waitForText('Page sent to Second on node 2.');
  await page.keyboard.press(' ');
  await waitForText(menuPrompt);
  check(!plainText(out).includes('From the browser'), 'the page is not shown inside the picker');
  type('\x1b');
  const menu = await expect(menuPrompt);
  await expect('Page from Demo on node 1: ');
  const shown = await expect('From the browser');
  check(shown > menu, 'the page is shown at the menu after the picker');

  type('L');
  const list = await expect('Press a key for the menu.');
  const theirs = plainText(out).slice(0, list).split('\n').find((line) => line.startsWith(' 1 ')) ?? '';
  check(/^ 1 +Demo +At the menu/.test(theirs), `telnet's caller sees the browser's at the menu (${theirs})`);
  type(' ');
  await expect(menuPrompt);
  // A page back reaches the browser's caller where they sit, under the menu.
  type('X');
  await expect("(or a user's name): ");
  type('1\r');
  await expect('Page for Demo on node 1: ');
  type('Hello from telnet\r');
  await expect('Page sent to Demo on node 1.');
  const { rows, row: at } = await waitForText('Page from Second on node 2: Hello from telnet', 'Demo, your choice:');
  check(rows.slice(at + 1).some((line) => line.includes('Demo, your choice:')),
    'the page from telnet reaches the browser at its menu, with the prompt again');
  type(' ');
  await expect(menuPrompt);
  type('Gy');
  await ended;
  telnet = null;
}

let status = 0;
try {
  await main();
} catch (error) {
  console.error('FAIL ' + (error.stack ?? error));
  status = 1;
} finally {
  await context?.close().catch(() => {});
  if (telnet && telnet.exitCode === null) telnet.kill('SIGTERM');
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
  fs.rmSync(workDir, { recursive: true, force: true });
}
if (failures.length > 0) status = 1;
process.exit(status);
