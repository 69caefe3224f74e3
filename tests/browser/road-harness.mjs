// What every browser road shares: headless Chromium, steps that stop the
// road at the first failure (each builds on the last), a screenshot per
// step, the text of the page of a failing step, and small page helpers.
import puppeteer from 'puppeteer-core';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

export async function openRoad(prefix) {
  const shots = process.env.LR_SHOTS;
  fs.mkdirSync(shots, { recursive: true });
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--lang=ja'],
  });
  const road = { browser, shots, failed: 0, shot: 0, stop: false };

  road.step = async (name, page, body) => {
    if (road.stop) {
      console.log(`skip ${name}`);
      return;
    }
    try {
      await body();
      console.log(`ok   ${name}`);
    } catch (error) {
      road.failed++;
      road.stop = true;
      console.log(`FAIL ${name}\n${error.stack}`);
      const text = await page.evaluate(() => (document.body ? document.body.innerText : '')).catch(() => '');
      console.log(`-- page ${page.url()}\n${text}\n--`);
    } finally {
      road.shot++;
      const file = path.join(shots, `${prefix}-${String(road.shot).padStart(2, '0')}-${name.replace(/[^A-Za-z0-9]+/g, '-')}.png`);
      await page.screenshot({ path: file, fullPage: true }).catch(() => {});
    }
  };

  road.freshPage = async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    // Confirmations are answered yes, as the user would.
    page.on('dialog', (dialog) => dialog.accept());
    return page;
  };

  // Closes the browser and ends the process with the road's verdict.
  road.finish = async (what) => {
    await browser.close();
    if (road.failed > 0) {
      console.log(`${road.failed} step(s) failed; screenshots in ${shots}`);
      process.exit(1);
    }
    console.log(`all steps of ${what} passed; screenshots in ${shots}`);
  };
  return road;
}

export const heading = (page) => page.$eval('h1', (h) => h.textContent.trim());
export const bodyText = (page) => page.evaluate(() => document.body.innerText);

export async function click(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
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

// Runs a short Python program; its standard output.
export function python(program, ...args) {
  return execFileSync('python3', ['-c', program, ...args], { encoding: 'utf8' });
}
