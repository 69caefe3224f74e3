// What every browser road shares: headless Chromium, steps that stop the
// road at the first failure and leave a screenshot each (a failing step
// prints the text of its page), and small page and Python helpers.
import puppeteer from 'puppeteer-core';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

// What run.sh hands every road: the installation's address, the
// administrator's password, the screenshot folder, the private mail
// servers and their mailbox.
export const env = {
  base: process.env.LR_BASE,
  adminPassword: process.env.LR_ADMIN_PASSWORD,
  shots: process.env.LR_SHOTS,
  smtpPort: Number(process.env.LR_SMTP_PORT),
  imapPort: Number(process.env.LR_IMAP_PORT),
  maildir: process.env.LR_MAILDIR,
  boxUser: process.env.LR_BOX_USER,
  boxPassword: process.env.LR_BOX_PASSWORD,
};

export async function launchBrowser() {
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--lang=ja'],
  });
}

// A road of steps whose screenshots are named <prefix>-NN-<step>.png. A
// step runs only while every step before it passed: each builds on the
// last one.
export function makeRoad(shots, prefix) {
  fs.mkdirSync(shots, { recursive: true });
  const road = { failed: 0, shot: 0, stopped: false };
  road.step = async (name, page, body) => {
    if (road.stopped) {
      console.log(`skip ${name}`);
      return;
    }
    try {
      await body();
      console.log(`ok   ${name}`);
    } catch (error) {
      road.failed++;
      road.stopped = true;
      console.log(`FAIL ${name}\n${error.stack}`);
      const text = await page.evaluate(() => (document.body ? document.body.innerText : '')).catch(() => '');
      console.log(`-- page ${page.url()}\n${text}\n--`);
    } finally {
      road.shot++;
      const file = path.join(shots, `${prefix}-${String(road.shot).padStart(2, '0')}-${name.replace(/[^A-Za-z0-9]+/g, '-')}.png`);
      await page.screenshot({ path: file, fullPage: true }).catch(() => {});
    }
  };
  return road;
}

export const heading = (page) => page.$eval('h1', (h) => h.textContent.trim());
export const bodyText = (page) => page.evaluate(() => document.body.innerText);
export async function click(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}
// Every page a road comes to is checked once (once per page name and view,
// over all roads of the run): axe-core finds no critical or serious
// violation, and at the width of a phone (390 px) nothing sticks out
// sideways. A page that fails its check fails the step that came to it.
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const auditedFile = () => path.join(env.shots || '.', '.audited-pages');
function pageKey(url, name) {
  const u = new URL(url);
  return `${u.searchParams.get('page') || name}|${u.searchParams.get('v') || ''}`;
}
export async function auditPage(page) {
  const info = await page.evaluate(() => ({
    html: document.contentType === 'text/html',
    name: document.title,
  })).catch(() => null);
  if (!info || !info.html || !page.url().startsWith('http')) return;
  const key = pageKey(page.url(), info.name);
  const seen = fs.existsSync(auditedFile()) ? fs.readFileSync(auditedFile(), 'utf8').split('\n') : [];
  if (seen.includes(key)) return;
  fs.appendFileSync(auditedFile(), `${key}\n`);
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .map((v) => `${v.impact} ${v.id}: ${v.help}\n${v.nodes.slice(0, 5).map((n) => `    ${n.html.slice(0, 160)}`).join('\n')}`);
  });
  const viewport = page.viewport() || { width: 800, height: 600 };
  await page.setViewport({ width: 390, height: 844 });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  await page.setViewport(viewport);
  const faults = [...violations];
  if (width > 390) faults.push(`at 390 px the page is ${width} px wide`);
  if (faults.length > 0) throw new Error(`page ${key} (${page.url()}):\n  ${faults.join('\n  ')}`);
}
// The page's own navigations (goto, reload, back, and waiting for one a
// click starts) check the page they arrive at.
export function watchPage(page) {
  for (const name of ['goto', 'reload', 'goBack', 'waitForNavigation']) {
    const original = page[name].bind(page);
    page[name] = async (...args) => {
      const answer = await original(...args);
      await auditPage(page);
      return answer;
    };
  }
  return page;
}

// A page in a browser context of its own (its own cookies); confirmations
// are answered yes, as the user would.
export async function freshPage(browser) {
  const context = await browser.createBrowserContext();
  const page = watchPage(await context.newPage());
  page.on('dialog', (dialog) => dialog.accept());
  return page;
}
// Runs a short Python program; its standard output.
export function python(program, ...args) {
  return execFileSync('python3', ['-c', program, ...args], { encoding: 'utf8' });
}

// A road with a browser of its own: its steps, fresh pages, and finish
// (what), which closes the browser and ends the process with the road's
// verdict.
export async function openRoad(prefix, shots = env.shots) {
  const browser = await launchBrowser();
  const road = makeRoad(shots, prefix);
  road.browser = browser;
  road.freshPage = () => freshPage(browser);
  road.finish = async (what = `the ${prefix} road`) => {
    await browser.close();
    if (road.failed > 0) {
      console.log(`${road.failed} step(s) of ${what} failed; screenshots in ${shots}`);
      process.exit(1);
    }
    console.log(`all steps of ${what} passed; screenshots in ${shots}`);
  };
  return road;
}

export async function fill(page, selector, text) {
  await page.$eval(selector, (e) => { e.value = ''; });
  await page.type(selector, text);
}

// The value of the check box whose label mentions the text.
export async function boxFor(page, selector, text) {
  return page.$$eval(selector, (boxes, t) => {
    const box = boxes.find((b) => b.parentElement.textContent.includes(t));
    return box ? box.value : '';
  }, text);
}

// The administrator's log-in, and a user he adds ({ last, account,
// password }) who then logs in on a page of his own.
export async function logInAdmin(page) {
  await page.goto(`${env.base}/lr.exe?page=LoginAdmin`);
  await page.type('input[name=Password]', env.adminPassword);
  await click(page, 'button[type=submit]');
}
export async function addUser(admin, user) {
  await admin.goto(`${env.base}/lr.exe?page=AdminUsers`);
  await admin.type('#LastName', user.last);
  await admin.type('#Account', user.account);
  await admin.type('#Password', user.password);
  await admin.type('#Retype', user.password);
  await click(admin, '#add-user');
}
export async function logIn(page, user) {
  await page.goto(`${env.base}/lr.exe?page=Login`);
  await page.type('input[name=_Account]', user.account);
  await page.type('input[name=Password]', user.password);
  await click(page, 'button[type=submit]');
}
// A new workspace of that name on the administrator's page, managed by the
// user of that account; its id.
export async function addManagedWorkspace(admin, name, account) {
  await admin.goto(`${env.base}/lr.exe?page=AdminWorkSpaces`);
  await admin.type('#ws-name', name);
  await click(admin, '#add-workspace');
  const section = await admin.$$eval('section.workspace', (all, n) => {
    const s = all.find((e) => e.querySelector('h2').textContent === n);
    return s ? s.id : '';
  }, name);
  if (!section) throw new Error(`the workspace ${name} is not listed`);
  await admin.click(`#${section} input[name=AccessManage]`);
  const uid = await boxFor(admin, `#${section} input[name=ManageUIDs]`, `(${account})`);
  await admin.click(`#${section} input[name=ManageUIDs][value="${uid}"]`);
  await click(admin, `#${section} button[value=access]`);
  return section.replace('ws-', '');
}
