// The administrator's task page in headless Chromium, with the scheduled
// routine run by the road as the web server's user, its clock set to the
// task's start: a queued archive's outcome and log lines are shown once it
// ran; an archive killed between its steps leaves pages that say what is
// unfinished and how to finish or roll it back, and after the rollback on
// the server the pages are back. Every step leaves a screenshot; a failing
// step prints the text of its page.
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { openRoad, env, heading, bodyText, click, logInAdmin } from './road-kit.mjs';

const { base } = env;
const installation = process.env.LR_DIR;
const tag = Date.now().toString(36);
const name = `保管${tag}`;

const road = await openRoad('admin-tasks');
const { step, freshPage } = road;

// The installation's program as the web server's user (who owns the data),
// with its clock at the given local time and the environment given. It
// keeps the time zone the web server passed on to the pages, which read the
// task's start in it.
function lr(args, fakeNow, extra = []) {
  const zone = process.env.TZ ? [`TZ=${process.env.TZ}`] : [];
  const command = ['env', '-i', `PATH=${process.env.PATH}`, ...zone, `X_KORVEL_LUMARIND_USER_DIR=${installation}`,
    ...(fakeNow ? [`LR_FAKE_NOW=${fakeNow}`] : []), ...extra, path.join(installation, 'lr.exe'), ...args];
  const asUser = process.getuid() === 0 ? ['runuser', '-u', 'www-data', '--', ...command] : command;
  const run = spawnSync(asUser[0], asUser.slice(1), { encoding: 'utf8', cwd: installation });
  return { status: run.status, signal: run.signal, out: `${run.stdout}${run.stderr}` };
}

// Queues an archive of the road's workspace on the page; the local time a
// minute after the start the page shows, for the routine's clock.
async function queueArchive(admin) {
  await admin.goto(`${base}/lr.exe?page=AdminTasks`);
  await admin.select('#archive-WID', wid);
  await admin.type('#archive-SetDate', '2000/1/1');
  await admin.type('#archive-Start', '3:00');
  // No time limit: the run is not cut short by a slow machine.
  await admin.$eval('#archive-Limit', (e) => { e.removeAttribute('min'); e.value = '0'; });
  await click(admin, '#add-archive');
  const start = await admin.$eval('#archive-tasks tbody tr td:nth-child(3)', (td) => td.textContent.trim());
  const [, month, day] = start.match(/^(\d+)\/(\d+) /).map(Number);
  const now = new Date();
  const year = now.getUTCFullYear() + (month < now.getUTCMonth() + 1 ? 1 : 0);
  const two = (n) => String(n).padStart(2, '0');
  return `${year}/${two(month)}/${two(day)} 03:01:00`;
}

let wid = '';
try {
  const admin = await freshPage();
  await step('administrator queues an archive of a new workspace', admin, async () => {
    await logInAdmin(admin);
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type('#ws-name', name);
    await click(admin, '#add-workspace');
    wid = (await admin.$$eval('section.workspace', (all, n) => {
      const s = all.find((e) => e.querySelector('h2').textContent === n);
      return s ? s.id : '';
    }, name)).replace('ws-', '');
    assert.ok(wid, 'the new workspace is listed');
  });

  await step('the routine runs the archive and the page shows its outcome and log', admin, async () => {
    const at = await queueArchive(admin);
    const run = lr(['-x', 'Task'], at);
    assert.equal(run.status, 0, run.out);
    await admin.goto(`${base}/lr.exe?page=AdminTasks`);
    assert.equal(await admin.$('#archive-tasks tbody tr'), null, 'the task left the queue');
    const rows = await admin.$$eval('#finished-tasks tr.archive-outcome', (trs) => trs.map((tr) => ({
      text: tr.innerText, log: tr.querySelector('pre.log').textContent })));
    const mine = rows.find((r) => r.text.includes(name));
    assert.ok(mine, JSON.stringify(rows));
    assert.match(mine.text, /完了/);
    assert.match(mine.log, /Archived successfully\./);
  });

  await step('an archive killed between its steps tells the administrator how to finish or roll it back', admin, async () => {
    const at = await queueArchive(admin);
    // Killed at the step after the one that recorded the run as begun.
    const run = lr(['-x', 'Task'], at, ['LR_FAULT=archive.step@2:kill']);
    // runuser answers for the program it ran: 128 + the signal.
    assert.ok(run.signal === 'SIGKILL' || run.status === 137, run.out);
    await admin.goto(`${base}/lr.exe?page=AdminTasks`);
    const text = await bodyText(admin);
    assert.match(await admin.$eval('#archive-unfinished', (e) => e.innerText), new RegExp(`${name}[\\s\\S]*段階 10`));
    assert.match(text, /lr -x Archive -r/);
    assert.match(text, new RegExp(`lr -x Archive -wid ${wid} `));
  });

  await step('after the rollback on the server the pages are back and the task waits again', admin, async () => {
    const run = lr(['-x', 'Archive', '-r']);
    assert.equal(run.status, 0, run.out);
    await admin.goto(`${base}/lr.exe?page=AdminTasks`);
    assert.equal(await heading(admin), 'タスク', await bodyText(admin));
    assert.equal(await admin.$('#archive-unfinished'), null);
    // The queued task has not run yet: it is cancelled for the roads after.
    await click(admin, '#archive-tasks button[value=cancelarchive]');
    assert.equal(await admin.$('#archive-tasks tbody tr'), null);
  });
} finally {
  await road.finish();
}
