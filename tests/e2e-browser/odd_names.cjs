// Drives headless Chromium through the transfer page with names that hold
// characters meaningful in a link ("%", "#", "?") or in another script: uploads
// each file with the form, then follows the link of each name, as the page
// shows it, and saves what it leads to. Prints one JSON line with the links'
// targets and the texts the page shows; with PELLAMO_E2E_SHOT set, leaves a
// picture of the page there.
// usage: node odd_names.cjs <base-url> <save-folder> <file-to-upload>...
const path = require('path');
const { run } = require('./browser.cjs');

const [base, saveFolder, ...uploads] = process.argv.slice(2);
run(async (context, result) => {
  const page = await context.newPage();
  await page.goto(base + '/');
  for (const file of uploads) {
    await page.setInputFiles('#file', file);
    await Promise.all([page.waitForNavigation(), page.click('#button')]);
  }
  await page.goto(base + '/');
  result.shown = await page.locator('a').allTextContents();
  if (process.env.PELLAMO_E2E_SHOT) await page.screenshot({ path: process.env.PELLAMO_E2E_SHOT });
  result.hrefs = [];
  for (let i = 0; i < uploads.length; ++i) {
    const link = page.getByText(path.basename(uploads[i]), { exact: true });
    result.hrefs.push(await link.getAttribute('href'));
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), link.click()]);
    await download.saveAs(path.join(saveFolder, String(i)));
  }
});
