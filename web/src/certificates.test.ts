import { describe, expect, it } from "vitest";
import {
  canAutoRenew,
  daysLeft,
  detailCertificate,
  formatDate,
  formatDateTime,
  issuerLabel,
  statusBadge,
} from "./certificates";
import type { Certificate } from "./types";

const now = Date.parse("2026-03-01T12:00:00Z");
const day = 86_400_000;
const at = (offset: number) => new Date(now + offset).toISOString();
const cert = (fields: Partial<Certificate>): Certificate => ({ id: 1, domain: "a.test", autoRenew: false, ...fields });

describe("days left and the status badge", () => {
  it.each([
    ["a year ahead", at(365 * day), 365, "正常", "badge badge-ok"],
    ["14 days ahead", at(14 * day), 14, "正常", "badge badge-ok"],
    ["13 days and 1 ms ahead", at(13 * day + 1), 14, "正常", "badge badge-ok"],
    ["13 days ahead", at(13 * day), 13, "即将过期", "badge badge-warn"],
    ["1 ms ahead", at(1), 1, "即将过期", "badge badge-warn"],
    // Expired from the moment of expiry, though the days left round up to 0 for a day after it.
    ["the moment of expiry", at(0), 0, "已过期", "badge badge-expired"],
    ["1 ms past", at(-1), 0, "已过期", "badge badge-expired"],
    ["a day less 1 ms past", at(-day + 1), 0, "已过期", "badge badge-expired"],
    ["a full day past", at(-day), -1, "已过期", "badge badge-expired"],
    ["long past", at(-400 * day), -400, "已过期", "badge badge-expired"],
    ["no date", "", null, "未知", "badge badge-unknown"],
    ["an absent date", undefined, null, "未知", "badge badge-unknown"],
    ["a date that does not parse", "soon", null, "未知", "badge badge-unknown"],
  ])("%s", (_, expiresAt, days, text, className) => {
    expect(daysLeft(expiresAt, now)).toBe(days);
    expect(statusBadge(cert({ expiresAt }), now)).toEqual({ text, className });
  });

  it.each([at(100 * day), at(0), at(-100 * day), ""])("a renewal error wins over the expiry %j", (expiresAt) => {
    expect(statusBadge(cert({ expiresAt, renewError: "acme: rate limited" }), now)).toEqual({
      text: "续期失败",
      className: "badge badge-error",
    });
  });

  it("an empty renewal error counts as none", () => {
    expect(statusBadge(cert({ expiresAt: at(100 * day), renewError: "" }), now).text).toBe("正常");
  });
});

describe("record fields as shown", () => {
  // The tests run in zh-CN at UTC+8 (vite.config.ts): the day can differ from the text's own.
  it.each([
    ["2026-05-04T03:02:01Z", "2026/5/4", "2026/5/4 11:02:01"],
    ["2026-05-04T20:02:01Z", "2026/5/5", "2026/5/5 04:02:01"],
    ["2027-01-09T16:00:00Z", "2027/1/10", "2027/1/10 00:00:00"],
    ["2026-05-04T03:02:01+08:00", "2026/5/4", "2026/5/4 03:02:01"],
  ])("formats %s in the locale's form and zone", (text, date, dateTime) => {
    expect([formatDate(text), formatDateTime(text)]).toEqual([date, dateTime]);
  });

  it("says nothing for no date, and shows a date it cannot read as it came", () => {
    expect([formatDate(""), formatDate(undefined), formatDateTime(null)]).toEqual([null, null, null]);
    expect([formatDate("next spring"), formatDateTime("next spring")]).toEqual(["next spring", "next spring"]);
  });

  it.each([
    ["letsencrypt", true],
    ["LetsEncrypt", true],
    ["LETSENCRYPT", true],
    [" letsencrypt", false],
    ["Let's Encrypt", false],
    ["", false],
    [undefined, false],
  ])("issuer %j offers the renewal switch: %s", (issuer, offered) => {
    expect(canAutoRenew(cert({ issuer }))).toBe(offered);
  });

  it("names a hand-uploaded certificate's issuer", () => {
    expect([issuerLabel(""), issuerLabel(undefined), issuerLabel("letsencrypt")]).toEqual(["手动上传", "手动上传", "letsencrypt"]);
  });

  it("the detail follows the list by id, and keeps the last known record when it is gone", () => {
    const picked = cert({ id: 7, domain: "old.test" });
    const reloaded = cert({ id: 7, domain: "new.test" });
    expect(detailCertificate(picked, [cert({ id: 1 }), reloaded])).toBe(reloaded);
    expect(detailCertificate(picked, [cert({ id: "7" })])).toBe(picked);
    expect(detailCertificate(null, [reloaded])).toBeNull();
  });
});
