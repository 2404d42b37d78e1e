// Drives headless Chromium (the system browser) through the transfer page:
// opens it, uploads a file with the form, follows a folder link and downloads
// a file. Prints one JSON line with what the browser saw.
// usage: node upload_download.cjs <base-url> <file-to-upload> <folder-name> <file-in-folder> <save-as>
const { chromium } = require('playwright-core');

async function main() {
  const [base, uploadPath, folder, fileName, saveAs] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // No network beyond loopback here: keep the browser from reaching out on its own.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const result = {};
  try {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(base + '/');
    result.title = await page.title();

    await page.setInputFiles('#file', uploadPath);
    await Promise.all([page.waitForNavigation(), page.click('#button')]);
    result.afterUploadUrl = page.url();
    const uploadedName = require('path').basename(uploadPath);
    result.uploadListed = (await page.locator(`a[href="${uploadedName}"]`).count()) === 1;

    await Promise.all([page.waitForNavigation(), page.click(`a[href="${folder}/"]`)]);
    result.folderUrl = page.url();
    result.folderListsFile = (await page.locator(`a[href="${fileName}"]`).count()) === 1;

    const [download] = await Promise.all([page.waitForEvent('download'), page.click(`a[href="${fileName}"]`)]);
    await download.saveAs(saveAs);
    result.downloadUrl = download.url();
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
