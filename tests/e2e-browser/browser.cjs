// What the browser drivers share: headless Chromium (the system browser) with
// no network beyond loopback, and a main that prints its result as one JSON
// line or fails with the error.
const { chromium } = require('playwright-core');

function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // No network beyond loopback here: keep the browser from reaching out on its own.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Runs body(context, result) in a fresh browser context, closes the browser, prints result.
function run(body) {
  (async () => {
    const browser = await launch();
    const result = {};
    try {
      await body(await browser.newContext({ acceptDownloads: true }), result);
    } finally {
      await browser.close();
    }
    console.log(JSON.stringify(result));
  })().catch((e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
  });
}

module.exports = { run };
