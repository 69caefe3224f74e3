// The CSV imports and exports of the address book and the forms in
// headless Chromium: what a user learns of each import (rows stored, rows
// refused with their line and reason, a file refused whole), the exports'
// header rows read back with Python's csv module, a form's number item
// given a word and a bulk mail without a sender. The road brings its own user and workspace (names unique
// per run). Every step leaves a screenshot; a failing step prints the text
// of its page.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { openRoad, env, heading, bodyText, click, python, logInAdmin, addUser, logIn, addManagedWorkspace } from './road-kit.mjs';

const { base, shots } = env;
const tag = Date.now().toString(36);
const user = { last: '村上', account: `ie${tag}`, password: `ie-pw-${tag}` };

const road = await openRoad('imports-exports');
const { step, freshPage } = road;

let wid = '';

// Uploads the bytes as a customer CSV of the kind with the columns and runs
// the import (the first row is a header row).
async function importCustomers(page, kind, columns, bytes) {
  const file = path.join(shots, `imports-${tag}-${kind}.csv`);
  fs.writeFileSync(file, bytes);
  await page.goto(`${base}/lr.exe?page=CustomerImport&WID=${wid}&Kind=${kind}`);
  await (await page.$('#File')).uploadFile(file);
  for (const [i, column] of columns.entries()) await page.select(`#col-${i + 1}`, column);
  await page.click('input[name=ItemName]');
  await click(page, '#upload');
  await click(page, '#import');
}

const personNames = async (page) => {
  await page.goto(`${base}/lr.exe?page=CustomerIndex&WID=${wid}`);
  return page.$$eval('#customers a.customer', (links) => links.map((a) => a.textContent));
};

// The export of the kind as the page's form posts it, rows read by Python.
async function exportRows(page, kind) {
  await page.goto(`${base}/lr.exe?page=CustomerExport&WID=${wid}&Kind=${kind}`);
  assert.ok(await page.$eval('input[name=ItemName]', (e) => e.checked), 'the header row is offered');
  const text = await page.$eval('form.customer-export', async (form) => {
    const answer = await fetch(form.action, { method: 'POST', body: new FormData(form) });
    return answer.text();
  });
  return JSON.parse(python(`
import csv, io, json, sys
print(json.dumps(list(csv.reader(io.StringIO(sys.argv[1], newline="")))))`, text));
}

try {
  const admin = await freshPage();
  await step('administrator adds a user who manages a new workspace', admin, async () => {
    await logInAdmin(admin);
    await addUser(admin, user);
    wid = await addManagedWorkspace(admin, `取込${tag}`, user.account);
  });

  const page = await freshPage();
  await step('a customer CSV with an unclosed quote is refused whole with its line', page, async () => {
    await logIn(page, user);
    await importCustomers(page, 'person', ['Name', 'Yomi', 'Mail'],
      '名前,よみ,メール\r\n"山本 一郎",やまもと,ichiro@example.test\r\n"鈴木 花子,すずき,hanako@example.test\r\n林 三郎,はやし,saburo@example.test\r\n');
    assert.equal(await heading(page), 'エラー');
    const rows = await page.$$eval('#import-errors tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
    assert.equal(rows.length, 1);
    assert.deepEqual(rows[0].slice(0, 2), ['3', '22908']);
    assert.match(rows[0][2], /引用符/);
    assert.match(await page.$eval('#import-stored', (e) => e.textContent), /取り込んだ行はありません/);
    assert.deepEqual(await personNames(page), [], 'not even the rows before it are stored');
  });

  await step('a line break inside a quoted cell stays in the cell and the import says what it stored', page, async () => {
    await importCustomers(page, 'person', ['Name', 'Yomi', 'Mail', 'CompanyName'],
      '名前,よみ,メール,会社\r\n"山本 一郎",やまもと,"ichiro@example.test\r\nichiro2@example.test",山本商事\r\n林 三郎,はやし,saburo@example.test,\r\n');
    assert.match(await page.$eval('#imported', (e) => e.textContent), /2 件を取り込みました/);
    assert.deepEqual((await personNames(page)).sort(), ['山本 一郎', '林 三郎'].sort());
  });

  await step('refused rows are listed with a sentence each beside the count stored', page, async () => {
    await importCustomers(page, 'person', ['Name', 'Yomi', 'Mail'],
      '名前,よみ,メール\n,なし,nameless@example.test\n森 四郎,もり,shiro@example.test\n');
    assert.equal(await heading(page), 'エラー');
    const rows = await page.$$eval('#import-errors tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
    assert.equal(rows.length, 1);
    assert.equal(rows[0][0], '2');
    assert.match(rows[0][2], /入力されていません/);
    assert.match(await page.$eval('#import-stored', (e) => e.textContent), /1 件を取り込みました/);
    assert.ok((await personNames(page)).includes('森 四郎'), 'the good row is stored as the page says');
  });

  await step('the customer exports begin with a header row and name the company', page, async () => {
    const persons = await exportRows(page, 'person');
    assert.deepEqual(persons[0], ['名前', 'よみ', 'コード', 'メールアドレス', '電話番号', '会社名']);
    const yamamoto = persons.find((r) => r[0] === '山本 一郎');
    assert.ok(yamamoto, JSON.stringify(persons));
    assert.equal(yamamoto[3], 'ichiro@example.test\nichiro2@example.test');
    assert.equal(yamamoto[5], '山本商事');
    assert.equal(persons.length, 4, 'the header and three persons');
    const companies = await exportRows(page, 'company');
    assert.deepEqual(companies[0], ['会社名', 'よみ', 'コード', '電話番号']);
    assert.deepEqual(companies.slice(1).map((r) => r[0]), ['山本商事']);
  });

  let bs = '';
  await step('a word in a form\'s number item is refused with a sentence', page, async () => {
    await page.goto(`${base}/lr.exe?page=ManageForm&WID=${wid}`);
    await page.type('#form-name', `見積${tag}`);
    await click(page, '#create-form');
    const link = await page.$$eval('section a', (links, name) => {
      const l = links.find((a) => a.textContent === name);
      return l ? l.href : '';
    }, `見積${tag}`);
    assert.ok(link, 'the new form application is listed');
    bs = new URL(link).searchParams.get('ID');
    await page.goto(link);
    await page.type('#item-name', '数量');
    await page.select('#item-type', 'Number');
    await click(page, '#add-item');
    await page.goto(`${base}/lr.exe?page=FormIndex&WID=${wid}&BS=${bs}`);
    await click(page, '#new-document');
    await page.type('#SubjectInput', '机の見積');
    const item = await page.$$eval('label', (labels) => {
      const l = labels.find((e) => e.textContent.includes('数量'));
      return l ? l.getAttribute('for') : '';
    });
    await page.type(`#${item}`, 'たくさん');
    await click(page, '#save-document');
    const text = await bodyText(page);
    assert.match(text, /数値の項目に数値でない値が入力されています/);
    assert.doesNotMatch(text, /エラーが発生しました/);
  });

  await step('a form import names the reason of each refused row', page, async () => {
    const file = path.join(shots, `imports-${tag}-form.csv`);
    // Row 3 gives a word for the number, row 4 no date.
    fs.writeFileSync(file, '日時,件名,数量\n2026/12/1,椅子の見積,4\n2026/12/2,棚の見積,いくつか\n,机の見積,3\n');
    await page.goto(`${base}/lr.exe?page=FormImport&WID=${wid}&BS=${bs}`);
    const item = await page.$$eval('#col-3 option', (options) => {
      const o = options.find((e) => e.textContent.includes('数量'));
      return o ? o.value : '';
    });
    await page.select('#col-1', 'DateAndTime');
    await page.select('#col-2', 'Subject');
    await page.select('#col-3', item);
    if (!(await page.$eval('input[name=ItemName]', (e) => e.checked))) await page.click('input[name=ItemName]');
    await (await page.$('#File')).uploadFile(file);
    await click(page, '#upload-csv');
    await click(page, '#run-import');
    assert.equal(await heading(page), 'エラー');
    const rows = await page.$$eval('#import-errors tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())));
    assert.deepEqual(rows.map((r) => r[0]), ['3', '4']);
    assert.match(rows[0][2], /数値の項目に数値でない値/);
    assert.match(rows[1][2], /入力されていません/);
    for (const r of rows) assert.doesNotMatch(r[2], /取り込めませんでした/);
    assert.match(await page.$eval('#import-stored', (e) => e.textContent), /取り込んだ行はありません/);
  });

  await step('a bulk mail in a mail application without a sender is refused with a sentence', page, async () => {
    await admin.goto(`${base}/lr.exe?page=AdminWorkSpaces`);
    await admin.type(`#mail-${wid}`, '差出人なし');
    await click(admin, `#ws-${wid} button[value=addmail]`);
    await page.goto(`${base}/lr.exe?page=PostIndex&WID=${wid}`);
    await click(page, '#new-post');
    assert.equal(await heading(page), 'エラー');
    assert.match(await bodyText(page), /差出人が設定されていません/);
  });
} finally {
  await road.finish();
}
