import assert from "node:assert/strict";
import { test } from "node:test";
import { userWithKeyring } from "./desktop.mjs";
import { startSession, waitFor } from "./harness.mjs";

// How long an account command waits for the keyring, counted from its arrival.
const KEYRING_WAIT = 5000;
// Room for a loaded machine to hand the answer back, well short of a second wait.
const SLACK = 3000;

test("account commands queued behind a stopped keyring each wait for it from their own arrival", async (t) => {
  const { user, keyring } = await userWithKeyring(t);
  const session = await startSession(user);
  try {
    const { driver } = session;
    keyring.pause();
    // Three saves given at once: the first waits for the keyring, the others queue behind it.
    const emails = ["a", "b", "c"].map((name) => `${name}@example.com`);
    await driver.executeScript(
      `window.__queued = arguments[0].map((email) => {
         const call = { email };
         const start = performance.now();
         window.__VELLUMARK__.invoke("save_login_profile", { email, password: "pw", autoLogin: false }).then(
           (value) => Object.assign(call, { value, ms: performance.now() - start }),
           (error) => Object.assign(call, { error, ms: performance.now() - start }));
         return call;
       });`,
      emails,
    );
    const answers = await waitFor(
      async () => {
        const calls = await driver.executeScript("return window.__queued");
        return calls.every((call) => "ms" in call) && calls;
      },
      4 * KEYRING_WAIT,
      "the three saves' answers",
    );
    t.diagnostic(`answered after ${answers.map((a) => Math.round(a.ms)).join(", ")} ms`);
    for (const { email, ms, ...answer } of answers) {
      assert.deepEqual(answer, { value: null }, email);
      assert.ok(ms >= KEYRING_WAIT - 100 && ms <= KEYRING_WAIT + SLACK, `${email} answered after ${Math.round(ms)} ms`);
    }
  } finally {
    await session.close();
  }
});
