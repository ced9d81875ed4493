// Plays an HLS playlist with hls.js in headless Chromium, the way a Cast receiver's web player does, and prints
// what happened as one JSON line. The player page comes from a made-up origin that Playwright answers itself, so
// every request to the media server is cross-origin; Chromium is kept from reaching any host but loopback.
//
//   node hls-play.mjs PLAYLIST_URL SUBTITLES_URL SECONDS
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const [playlist, subtitles, seconds = '10'] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const hlsSource = readFileSync(require.resolve('hls.js/dist/hls.min.js'), 'utf8');

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-default-apps',
    '--disable-sync',
    '--no-first-run',
    // The player page is served from a made-up loopback origin; local-network checks would refuse its requests.
    '--disable-features=MediaRouter,OptimizationHints,Translate,LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    '--autoplay-policy=no-user-gesture-required',
    '--mute-audio',
  ],
});
try {
  const page = await browser.newPage();
  await page.route('http://127.0.0.1:9/player.html', (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><video id="video" muted></video>' }));
  await page.goto('http://127.0.0.1:9/player.html');
  await page.addScriptTag({ content: hlsSource });
  const result = await page.evaluate(
    async ({ playlist, subtitles, seconds }) => {
      const video = document.getElementById('video');
      video.crossOrigin = 'anonymous';
      const track = document.createElement('track');
      Object.assign(track, { kind: 'subtitles', label: 'Subtitles', srclang: 'en', src: subtitles, default: true });
      video.appendChild(track);
      track.track.mode = 'showing';
      const subtitlesLoaded = new Promise((resolve) => {
        track.addEventListener('load', () => resolve('loaded'));
        track.addEventListener('error', () => resolve('error'));
      });
      const report = {
        hlsSupported: Hls.isSupported(),
        h264: MediaSource.isTypeSupported('video/mp4; codecs="avc1.640028"'),
        errors: [],
      };
      const hls = new Hls();
      hls.on(Hls.Events.ERROR, (_, data) => report.errors.push(`${data.type}/${data.details}/${data.fatal}`));
      hls.loadSource(playlist);
      hls.attachMedia(video);
      await new Promise((resolve) => {
        hls.on(Hls.Events.MANIFEST_PARSED, resolve);
        hls.on(Hls.Events.ERROR, (_, data) => data.fatal && resolve());
      });
      report.levels = hls.levels.length;
      try {
        await video.play();
      } catch (error) {
        report.errors.push(`play: ${error}`);
      }
      const deadline = Date.now() + 90_000;
      while (video.currentTime <= seconds && !video.error && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 200));
      report.currentTime = video.currentTime;
      report.subtitles = await subtitlesLoaded;
      report.mediaError = video.error ? video.error.message || String(video.error.code) : null;
      report.textTracks = Array.from(video.textTracks, (text) => ({ label: text.label, cues: text.cues?.length ?? 0 }));
      return report;
    },
    { playlist, subtitles, seconds: Number(seconds) },
  );
  console.log(JSON.stringify(result));
} finally {
  await browser.close();
}
