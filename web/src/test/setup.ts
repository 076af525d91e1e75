// Settings for every page test.
import { configure } from "@testing-library/react";

// A loaded machine can take more than Testing Library's default second to draw a screen; a real
// fault still fails, only later.
configure({ asyncUtilTimeout: 5000 });

// The dates tests expect are written out for this locale and zone (see vite.config.ts); a run
// that did not get them must fail here, not on a date.
const { locale, timeZone } = new Intl.DateTimeFormat().resolvedOptions();
if (locale !== "zh-CN" || timeZone !== "Asia/Shanghai")
  throw new Error(`page tests need the zh-CN locale and the Asia/Shanghai zone, not ${locale} and ${timeZone}`);
