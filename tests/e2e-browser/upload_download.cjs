// Drives headless Chromium through the transfer page: opens it, uploads a
// file with the form, follows a folder link and downloads a file. Prints one
// JSON line with what the browser saw.
// usage: node upload_download.cjs <base-url> <file-to-upload> <folder-name> <file-in-folder> <save-as>
const { run } = require('./browser.cjs');

const [base, uploadPath, folder, fileName, saveAs] = process.argv.slice(2);
run(async (context, result) => {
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
});
