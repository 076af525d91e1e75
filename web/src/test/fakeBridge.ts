// A stand-in for the bridge the native shell injects: the only fake the page tests use.
// Commands answer from a table; http_request answers from per-route reply queues.

import type { HttpInput, HttpOutput } from "../types";

export interface ServiceReply {
  status: number;
  body?: unknown; // a string is sent as is, anything else as JSON
  setCookies?: string[];
}

/** A reply, or a plain string to make the command refuse with that text. */
export type RouteAnswer = ServiceReply | string;

type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge {
  calls: Call[] = [];
  /** Commands and callback removals in the order they happened. */
  log: string[] = [];
  commands: Record<string, CommandHandler> = {
    load_app_config: () => ({ apiBaseUrl: null, closeAction: null }),
    read_login_profiles: () => ({ profiles: [], lastUsedEmail: null }),
    save_app_config: () => null,
    window_start_drag: () => null,
    window_minimize: () => null,
    window_toggle_maximize: () => null,
    window_request_close: () => null,
    app_exit: () => null,
    open_additional_window: () => null,
    "plugin:event|listen": (args) => this.subscribe(args),
    "plugin:event|unlisten": (args) => {
      this.subscriptions.delete(args.eventId as number);
      return null;
    },
  };
  /** Unrouted requests are refused, as an unreachable service would be. */
  unrouted: RouteAnswer = "error sending request for url (unrouted)";

  private routes = new Map<string, RouteAnswer[]>();
  private gates = new Map<string, Promise<void>>();
  private callbacks = new Map<number, (message: unknown) => void>();
  private subscriptions = new Map<number, { event: string; handler: number }>();
  private nextId = 1;
  private outstanding = 0;

  install(): this {
    const bridge = {
      invoke: (cmd: string, args: Record<string, unknown>) => this.invoke(cmd, args),
      transformCallback: (callback: (message: unknown) => void) => {
        const id = this.nextId++;
        this.callbacks.set(id, callback);
        return id;
      },
      unregisterCallback: (id: number) => {
        this.log.push(`unregister ${id}`);
        this.callbacks.delete(id);
      },
    };
    window.__VELLUMARK__ = bridge;
    return this;
  }

  /** Replies for one method and path (query included), used in turn; the last one repeats. */
  route(method: string, path: string, ...answers: RouteAnswer[]): this {
    this.routes.set(`${method} ${path}`, answers);
    return this;
  }

  /** Holds the next request for one method and path until the answer given is called. */
  hold(method: string, path: string): () => void {
    let release!: () => void;
    this.gates.set(`${method} ${path}`, new Promise<void>((resolve) => (release = resolve)));
    return release;
  }

  /** The http_request inputs sent so far. */
  requests(): HttpInput[] {
    return this.calls.filter((c) => c.cmd === "http_request").map((c) => c.args.input as HttpInput);
  }

  /** "METHOD /path" of each request sent so far. */
  requestLines(): string[] {
    return this.requests().map((r) => `${r.method} ${new URL(r.url).pathname}${new URL(r.url).search}`);
  }

  commandNames(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  listenedEvents(): string[] {
    return [...this.subscriptions.values()].map((s) => s.event);
  }

  liveCallbacks(): number {
    return this.callbacks.size;
  }

  emit(event: string): void {
    for (const [eventId, sub] of this.subscriptions) {
      if (sub.event === event) this.callbacks.get(sub.handler)?.({ event, id: eventId, payload: null });
    }
  }

  private subscribe(args: Record<string, unknown>): number {
    const eventId = this.nextId++;
    this.subscriptions.set(eventId, { event: args.event as string, handler: args.handler as number });
    return eventId;
  }

  /**
   * Resolves once every call is answered and the page has done all it does with the answers:
   * the fake answers within microtasks, so a macrotask turn that ends with no call outstanding
   * and none new comes after all of that.
   */
  async idle(): Promise<void> {
    for (let turns = 0; turns < 100; ++turns) {
      const seen = this.calls.length;
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (this.outstanding === 0 && this.calls.length === seen) return;
    }
    throw new Error("the page never stopped calling the bridge");
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args: structuredClone(args) });
    this.log.push(cmd);
    ++this.outstanding;
    try {
      await Promise.resolve();
      if (cmd === "http_request") return await this.answerHttp(args.input as HttpInput);
      const handler = this.commands[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return await handler(args); // a handler refuses by throwing a string
    } finally {
      --this.outstanding;
    }
  }

  private async answerHttp(input: HttpInput): Promise<HttpOutput> {
    const url = new URL(input.url);
    const key = `${input.method ?? "GET"} ${url.pathname}${url.search}`;
    const gate = this.gates.get(key);
    if (gate) {
      this.gates.delete(key);
      await gate;
    }
    const queue = this.routes.get(key);
    const answer = queue ? (queue.length > 1 ? queue.shift()! : queue[0]) : this.unrouted;
    if (typeof answer === "string") throw answer;
    const body = answer.body === undefined ? "" : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
    return {
      status: answer.status,
      ok: answer.status >= 200 && answer.status <= 299,
      body,
      setCookies: answer.setCookies ?? [],
    };
  }
}

export function installFakeBridge(): FakeBridge {
  return new FakeBridge().install();
}

export function removeFakeBridge(): void {
  delete window.__VELLUMARK__;
}
