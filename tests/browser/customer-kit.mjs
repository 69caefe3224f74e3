// What every browser road shares: the headless browser, steps that stop
// the road at the first failure with a screenshot each and the page's text
// on failure, page helpers, and Python for reading mail back.
import puppeteer from 'puppeteer-core';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

export async function openRoad(name, shots) {
  fs.mkdirSync(shots, { recursive: true });
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--lang=ja'],
  });
  const road = { browser, failed: 0, shot: 0, stopped: false };
  // A step runs only while every step before it passed: each builds on
  // the last one.
  road.step = async (title, page, body) => {
    if (road.stopped) {
      console.log(`skip ${title}`);
      return;
    }
    try {
      await body();
      console.log(`ok   ${title}`);
    } catch (error) {
      road.failed++;
      road.stopped = true;
      console.log(`FAIL ${title}\n${error.stack}`);
      const text = await page.evaluate(() => (document.body ? document.body.innerText : '')).catch(() => '');
      console.log(`-- page ${page.url()}\n${text}\n--`);
    } finally {
      road.shot++;
      const file = path.join(shots, `${name}-${String(road.shot).padStart(2, '0')}-${title.replace(/[^A-Za-z0-9]+/g, '-')}.png`);
      await page.screenshot({ path: file, fullPage: true }).catch(() => {});
    }
  };
  // A page of its own (own cookies); confirmations are answered yes.
  road.freshPage = async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    page.on('dialog', (dialog) => dialog.accept());
    return page;
  };
  // Closes the browser and ends the process with the road's verdict.
  road.finish = async () => {
    await browser.close();
    if (road.failed > 0) {
      console.log(`${road.failed} step(s) of the ${name} road failed; screenshots in ${shots}`);
      process.exit(1);
    }
    console.log(`all steps of the ${name} road passed; screenshots in ${shots}`);
  };
  return road;
}

export const heading = (page) => page.$eval('h1', (h) => h.textContent.trim());
export const bodyText = (page) => page.evaluate(() => document.body.innerText);
export async function click(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}
// Runs a short Python program; its standard output.
export function python(program, ...args) {
  return execFileSync('python3', ['-c', program, ...args], { encoding: 'utf8' });
}
