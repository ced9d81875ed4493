// The crash-report service's stand-in for tests: sentry-testkit's local server on a loopback port. Prints the DSN
// to send to on the first line, then each event it receives as one JSON line (the event as sent), until it is ended.
import sentryTestkit from 'sentry-testkit';

const { testkit, localServer } = sentryTestkit();
await localServer.start('http://acacaeaccacacacabcaacdacdacadaca@localhost/4242');
console.log(localServer.getDsn().replace('@localhost:', '@127.0.0.1:'));

let printed = 0;
setInterval(() => {
  const reports = testkit.reports();
  for (; printed < reports.length; ++printed) console.log(JSON.stringify(reports[printed].originalReport));
}, 20);
