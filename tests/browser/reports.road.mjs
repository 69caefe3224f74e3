// Report queries and totals in headless Chromium. The administrator sets
// up a workspace with a mail application and a user of its own; the user
// makes a group and three persons, two of them in the group. A report
// query of persons is added, its totals are checked against those
// persons, then it is changed and deleted; a stored search is renamed; a
// report query of the mail application is stored and changed. Every step leaves a screenshot; a
// failing step prints the text of the page it was on.
import assert from 'node:assert/strict';
import { openRoad, heading, bodyText, click, fill } from './road-kit.mjs';
import { setUpMailApplication } from './mail-kit.mjs';

const base = process.env.LR_BASE;
const adminPassword = process.env.LR_ADMIN_PASSWORD;

const road = await openRoad('reports');
const { step, freshPage } = road;
// Names of this road only: it shares the installation with the other roads.
const tag = `rp${Date.now() % 100000}`;
const account = `${tag}user`;
const userPassword = `${tag}-pw-1`;
let wid = '';
let aid = '';

const groupRows = (page) => page.$$eval('#total-group tbody tr', (trs) =>
  trs.map((tr) => [tr.cells[0].textContent.trim(), tr.cells[1].textContent.trim()]));

try {
  const admin = await freshPage();
  await step('administrator sets up a workspace with a mail application and a user', admin, async () => {
    ({ wid, aid } = await setUpMailApplication(admin, { tag, lastName: '集計', account, password: userPassword, appName: '集計窓口' }));
    await click(admin, '#logout');
  });

  const user = await freshPage();
  const report = () => `${base}/lr.exe?page=CustomerReport&WID=${wid}`;
  await step('the user makes a group and three persons, two in the group', user, async () => {
    await user.goto(`${base}/lr.exe?page=Login`);
    await user.type('input[name=_Account]', account);
    await user.type('input[name=Password]', userPassword);
    await click(user, 'button[type=submit]');
    await user.goto(`${base}/lr.exe?page=CustomerGroups&WID=${wid}`);
    await user.type('#group-person', '得意先');
    await click(user, '#add-group-person');
    for (const [name, grouped] of [['佐藤 一', true], ['佐藤 二', true], ['田中 三', false]]) {
      await user.goto(`${base}/lr.exe?page=CustomerEdit&WID=${wid}&Kind=person`);
      await user.type('#Name', name);
      if (grouped) {
        const group = await user.$$eval('#SCGID option', (options) => options.find((o) => o.textContent === '得意先').value);
        await user.select('#SCGID', group);
      }
      await click(user, '#save');
      assert.equal(await heading(user), name);
    }
  });
  await step('a report query of persons is added and its totals match the persons', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerIndex&WID=${wid}`);
    await click(user, '#customer-report');
    assert.equal(await heading(user), 'アドレス帳の集計');
    await user.type('#report-name', '佐藤さん');
    await user.type('#report-text', '佐藤');
    await click(user, '#add-report');
    assert.match(await user.$eval('#reports-person', (e) => e.innerHTML), /佐藤さん/);
    // Over everyone: three persons, two of them in the group.
    await click(user, '#run-total');
    assert.match(await user.$eval('#total-count', (e) => e.textContent), /該当 3 件/);
    assert.deepEqual(await groupRows(user), [['得意先', '2']]);
    // Over the report query: the two Satos, both in the group.
    const qid = await user.$$eval('#QID option', (options) => options.find((o) => o.textContent === '佐藤さん').value);
    await user.select('#QID', qid);
    await click(user, '#run-total');
    assert.match(await user.$eval('#total-count', (e) => e.textContent), /該当 2 件/);
    assert.deepEqual(await groupRows(user), [['得意先', '2']]);
  });
  await step('the report query is changed and then finds the other person', user, async () => {
    await fill(user, '#reports-person .report-name', '田中さん');
    await fill(user, '#reports-person .report-text', '田中');
    await click(user, '#reports-person .modify-report');
    assert.match(await bodyText(user), /保存しました/);
    const qid = await user.$$eval('#QID option', (options) => options.find((o) => o.textContent === '田中さん').value);
    await user.select('#QID', qid);
    await click(user, '#run-total');
    assert.match(await user.$eval('#total-count', (e) => e.textContent), /該当 1 件/);
    assert.deepEqual(await groupRows(user), []);
  });
  await step('the report query is deleted', user, async () => {
    await click(user, '#reports-person .delete-report');
    assert.match(await bodyText(user), /削除しました/);
    assert.doesNotMatch(await user.$eval('#reports-person', (e) => e.innerHTML), /田中さん/);
    assert.deepEqual(await user.$$eval('#QID option', (options) => options.map((o) => o.textContent)), ['(すべて)']);
  });
  await step('a stored search is renamed and still finds what it found', user, async () => {
    await user.goto(`${base}/lr.exe?page=CustomerSearch&WID=${wid}`);
    await user.type('#Text0', '佐藤');
    await user.type('#QueryName', '佐藤検索');
    await click(user, '#save-query');
    const before = await user.$eval('#results', (e) => e.innerText);
    // Both persons of that name are hits, the third is not.
    assert.match(before, /佐藤 一/);
    assert.match(before, /佐藤 二/);
    assert.doesNotMatch(before, /田中/);
    await user.goto(report());
    await fill(user, '#reports-person .query-name', '佐藤さん一覧');
    await click(user, '#reports-person .rename-query');
    assert.match(await bodyText(user), /保存しました/);
    await user.goto(`${base}/lr.exe?page=CustomerSearch&WID=${wid}`);
    const names = await user.$$eval('button.query', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(names, ['佐藤さん一覧']);
    await click(user, 'button.query');
    assert.equal(await user.$eval('#results', (e) => e.innerText), before);
  });
  await step('a mail report query is stored and changed', user, async () => {
    await user.goto(`${base}/lr.exe?page=MailSearch&WID=${wid}&BS=${aid}`);
    await click(user, '#report-queries-link');
    assert.equal(await heading(user), '集計条件');
    await user.type('#report-name', '見積の依頼');
    await user.type('#add-report-form .report-text', '見積');
    await click(user, '#add-report');
    assert.match(await bodyText(user), /保存しました/);
    assert.equal(await user.$eval('#mail-reports .report-name', (e) => e.value), '見積の依頼');
    assert.equal(await user.$eval('#mail-reports .report-text', (e) => e.value), '見積');
    await fill(user, '#mail-reports .report-name', '注文の依頼');
    await fill(user, '#mail-reports .report-text', '注文');
    await user.select('#mail-reports .report-iid', 'Data');
    await click(user, '#mail-reports .modify-report');
    assert.match(await bodyText(user), /保存しました/);
    await user.goto(`${base}/lr.exe?page=MailReportQueries&WID=${wid}&BS=${aid}`);
    const kept = await user.$$eval('#mail-reports li', (lis) => lis.map((li) => [
      li.querySelector('.report-name').value, li.querySelector('.report-text').value, li.querySelector('.report-iid').value]));
    assert.deepEqual(kept, [['注文の依頼', '注文', 'Data']]);
  });
} finally {
  await road.finish();
}
