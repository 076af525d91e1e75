import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeMissingText, hasBridge, invoke, listen } from "./native";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "./test/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

describe("commands", () => {
  it("answers the command's value and passes a refusal on as its plain text", async () => {
    bridge.commands.config_dir = () => "/home/u/.config/com.vellumark.desktop";
    await expect(invoke("config_dir")).resolves.toBe("/home/u/.config/com.vellumark.desktop");
    await expect(invoke("Config_dir")).rejects.toBe("Command Config_dir not found");
  });

  it("turns anything else the bridge throws into text, so a native failure is never an Error", async () => {
    window.__VELLUMARK__!.invoke = () => Promise.reject(new TypeError("channel closed"));
    await expect(invoke("app_exit")).rejects.toBe("channel closed");
  });

  it("refuses every command when the page runs outside the shell", async () => {
    removeFakeBridge();
    expect(hasBridge()).toBe(false);
    await expect(invoke("load_app_config")).rejects.toBe(bridgeMissingText);
  });
});

describe("events", () => {
  it("subscribes from any source and ends by dropping its listener before telling the shell", async () => {
    const handler = vi.fn();
    const unlisten = await listen("app-close-requested", handler);
    const [listenCall] = bridge.calls;
    expect(listenCall.cmd).toBe("plugin:event|listen");
    expect(listenCall.args).toEqual({ event: "app-close-requested", target: { kind: "Any" }, handler: expect.any(Number) });

    bridge.emit("app-close-requested");
    bridge.emit("second-launch-requested");
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: "app-close-requested", id: expect.any(Number), payload: null });

    await unlisten();
    expect(bridge.log.slice(-2)).toEqual([`unregister ${listenCall.args.handler}`, "plugin:event|unlisten"]);
    expect(bridge.calls.at(-1)!.args).toEqual({ event: "app-close-requested", eventId: handler.mock.calls[0][0].id });
    bridge.emit("app-close-requested");
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("drops its callback when the shell refuses the subscription", async () => {
    bridge.commands["plugin:event|listen"] = () => {
      throw "Command plugin:event|listen not allowed by ACL";
    };
    await expect(listen("app-close-requested", () => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(bridge.liveCallbacks()).toBe(0);
  });
});
