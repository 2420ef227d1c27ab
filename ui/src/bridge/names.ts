/**
 * The one list of names the page and the native core share: the core's commands with their
 * argument types, the shell facility commands the page is granted, and the events the core emits.
 * The native side keeps the same commands, arguments and types in its command table
 * (src/app/bridge/commands.cpp) and the events in src/platform/events.h; a test compares the two.
 *
 * Argument types are the bridge's decoding rules:
 * - 'string': a JSON string;
 * - 'bool': true or false;
 * - 'int': a JSON integer (a number with a fraction is refused);
 * - 'count': an integer from 0 to 4294967295;
 * - 'optional int': an integer, null, or absent.
 */

export type ArgType = 'string' | 'bool' | 'int' | 'count' | 'optional int';

/** The core's commands, with their arguments in decoding order. */
export const COMMANDS = {
  begin_capture: {
    token: 'string',
    backend: 'string',
    sessionId: 'string',
    screenshotsPerBlock: 'count',
    blur: 'bool',
    idleMinutes: 'int',
    baseElapsedSecs: 'optional int',
  },
  end_capture: {},
  get_elapsed: {},
  keep_away_time: { secs: 'int' },
  capture_health: {},
  local_shots: {},
  queue_count: {},
  flush_now: { token: 'string', backend: 'string' },
  flush_now_async: { token: 'string', backend: 'string' },
  set_sync_auth: { token: 'string', backend: 'string' },
  get_device_id: {},
  notify_os: { title: 'string', body: 'string' },
  set_tracking_indicator: { active: 'bool' },
  cancel_close: {},
  get_start_at_login: {},
  set_start_at_login: { enabled: 'bool' },
  page_restored: {},
  page_ready: {},
} as const satisfies Record<string, Record<string, ArgType>>;

/** Commands of the desktop shell's own facilities that the page is granted. */
export const SHELL_COMMANDS = {
  'window.show': {},
  'window.unminimize': {},
  'window.set_focus': {},
  'window.set_size': { width: 'int', height: 'int' },
  'window.destroy': {},
  'window.is_focused': {},
  'window.is_visible': {},
  'app.version': {},
  'app.name': {},
  'process.exit': { code: 'optional int' },
  'process.restart': {},
  'opener.open': { url: 'string' },
  'updater.check': {},
  'updater.download_and_install': {},
  'notification.permission': {},
} as const satisfies Record<string, Record<string, ArgType>>;

/** Every event the core emits to the page, with the area that emits it. */
export const EVENTS = {
  'kelv:tick': 'capture',
  'kelv:idle': 'capture',
  'kelv:idle-ended': 'capture',
  'kelv:resumed': 'capture',
  'kelv:capture-health': 'capture',
  'kelv:shot-captured': 'capture',
  'kelv:chain-resumed': 'capture',
  'kelv:sync-state': 'sync',
  'kelv:flush-progress': 'sync',
  'app-closing': 'shell',
  'tray:start': 'tray',
  'tray:stop': 'tray',
  'tray:note': 'tray',
  'tray:open': 'tray',
  'tray:dashboard': 'tray',
  'tray:updates': 'tray',
  'tray:signout': 'tray',
} as const;

/** Events the page dispatches on its own window (not bridge events). */
export const WINDOW_EVENTS = {
  unauthorized: 'kelv:unauthorized',
  updateFound: 'kelv:update-found',
} as const;

export type CommandName = keyof typeof COMMANDS;
export type ShellCommandName = keyof typeof SHELL_COMMANDS;
export type EventName = keyof typeof EVENTS;

type ValueOf<T extends ArgType> = T extends 'string'
  ? string
  : T extends 'bool'
    ? boolean
    : T extends 'int' | 'count'
      ? number
      : number | null | undefined;

type ArgsOf<S extends Record<string, ArgType>> = {
  [K in keyof S as S[K] extends 'optional int' ? never : K]: ValueOf<S[K]>;
} & {
  [K in keyof S as S[K] extends 'optional int' ? K : never]?: ValueOf<S[K]>;
};

export type CommandArgs<C extends CommandName> = ArgsOf<(typeof COMMANDS)[C]>;
export type ShellCommandArgs<C extends ShellCommandName> = ArgsOf<(typeof SHELL_COMMANDS)[C]>;

/** One screenshot kept on this device, as `local_shots` lists it. */
export interface LocalShot {
  dataUrl: string;
  monitorIndex: number;
  status?: 'pending' | 'uploading' | 'uploaded' | 'refused';
  takenAt: string;
}

/**
 * The core's answer when the page is loaded: the session it is capturing right now (null when
 * none) and the screenshots it took while the page was not loaded.
 */
export interface PageRestored {
  sessionId: string | null;
  heldShots: number;
  /** What the page handed the core when it went to rest; null on any other load. */
  record: unknown;
}

/** What each core command answers. */
export interface CommandResults {
  begin_capture: null;
  end_capture: null;
  get_elapsed: number;
  keep_away_time: null;
  capture_health: boolean;
  local_shots: LocalShot[];
  queue_count: number;
  flush_now: number;
  flush_now_async: number;
  set_sync_auth: null;
  get_device_id: string;
  notify_os: null;
  set_tracking_indicator: null;
  cancel_close: null;
  get_start_at_login: boolean;
  set_start_at_login: null;
  page_restored: PageRestored;
  page_ready: null;
}

/** An update the shell's updater found. */
export interface UpdaterManifest {
  version: string;
  body?: string | null;
  date?: string | null;
}

/** The updater's answer when the program belongs to the system's package manager. */
export interface UpdaterManaged {
  managed: true;
  message: string;
}

/** What each shell command answers. */
export interface ShellCommandResults {
  'window.show': null;
  'window.unminimize': null;
  'window.set_focus': null;
  'window.set_size': null;
  'window.destroy': null;
  'window.is_focused': boolean;
  'window.is_visible': boolean;
  'app.version': string;
  'app.name': string;
  'process.exit': null;
  'process.restart': null;
  'opener.open': null;
  'updater.check': UpdaterManifest | UpdaterManaged | null;
  'updater.download_and_install': null;
  'notification.permission': unknown;
}

/**
 * Event payloads as the core sends them. Only the members the page reads are listed; they come
 * from another process, so handlers still check types before they trust a value.
 */
export interface EventPayloads {
  'kelv:tick': { elapsedSecs: number };
  'kelv:idle': { minutes: number };
  'kelv:idle-ended': { minutes: number; fromISO: string; toISO: string; deductedSecs?: number };
  'kelv:resumed': { gapSecs: number };
  'kelv:capture-health': {
    inputHook?: boolean;
    screenshots?: boolean;
    screenshotsReason?: string | null;
    /**
     * What measures activity: the input hook, GNOME's idle monitor, the screensaver's idle time or
     * the Wayland compositor's idle notice (KDE).
     */
    activitySource?: 'hook' | 'mutter' | 'screensaver' | 'compositor';
  };
  'kelv:shot-captured': { path: string; takenAt: string; monitorIndex: number };
  'kelv:chain-resumed': { sessionId: string; sequenceNo: number };
  'kelv:sync-state': {
    pending: number;
    lastSyncedAt: string | null;
    online: boolean;
    lastError: string | null;
    /** Tracked seconds no disk took yet, waiting in the core's memory only. */
    unsavedSeconds?: number;
    /** Screenshots of such blocks let go to bound that memory, in this run. */
    screenshotsDropped?: number;
    /** Blocks the service refused for good in this run, and the tracked seconds they hold. */
    refusedBlocks?: number;
    refusedSeconds?: number;
    /** The kind of fault `lastError` tells ("disk", "network", "server", …) and its cause. */
    lastErrorKind?: string | null;
    lastErrorCause?: string | null;
  };
  'kelv:flush-progress': { remaining: number };
  'app-closing': { capturing: boolean; pending: number };
  'tray:start': null;
  'tray:stop': null;
  'tray:note': null;
  'tray:open': null;
  'tray:dashboard': null;
  'tray:updates': null;
  'tray:signout': null;
}
