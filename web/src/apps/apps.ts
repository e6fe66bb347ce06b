// The apps tab's rules: the app record's settings as the page edits them, the command lines,
// and which text a failure shows.
import { isCommandError } from '../bridge/ipc';

export const APP_EVENTS = ['message', 'app_mention', 'reaction_added', 'member_joined_channel'] as const;
export const NAME_MAX = 80;

export interface AppCommand {
  command: string;
  description?: string;
}

export interface AppSettings {
  name: string;
  channels: string[];
  requestUrl?: string;
  commands: AppCommand[];
  events: string[];
  socketMode: boolean;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The settings of an app answer, read defensively into a fresh copy. */
export function settingsOf(raw: unknown): AppSettings {
  const s = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  const out: AppSettings = {
    name: typeof s.name === 'string' ? s.name : '',
    channels: texts(s.channels),
    commands: (Array.isArray(s.commands) ? s.commands : [])
      .filter((c): c is Record<string, unknown> => typeof c === 'object' && c !== null && typeof (c as { command?: unknown }).command === 'string')
      .map((c) => (typeof c.description === 'string' && c.description !== '' ? { command: c.command as string, description: c.description } : { command: c.command as string })),
    events: texts(s.events),
    socketMode: s.socketMode === true,
  };
  if (typeof s.requestUrl === 'string' && s.requestUrl !== '') out.requestUrl = s.requestUrl;
  return out;
}

/** One line per command: "command description". */
export function commandsText(commands: readonly AppCommand[]): string {
  return commands.map((c) => (c.description ? `${c.command} ${c.description}` : c.command).trim()).join('\n');
}

/** Lines back into commands: the first word lower-cased, the rest joined by single spaces. */
export function parseCommands(text: string): AppCommand[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .map((l) => {
      const [first = '', ...rest] = l.split(/\s+/);
      const description = rest.join(' ');
      return description ? { command: first.toLowerCase(), description } : { command: first.toLowerCase() };
    });
}

/** The settings as saved: the commands from their text and no empty request URL. */
export function settingsToSave(s: AppSettings, commands: string, requestUrl: string): AppSettings {
  const { requestUrl: _, ...rest } = s;
  const out: AppSettings = { ...rest, channels: [...s.channels], events: [...s.events], commands: parseCommands(commands) };
  const url = requestUrl.trim();
  if (url !== '') out.requestUrl = url;
  return out;
}

export function toggled(list: readonly string[], value: string, on: boolean): string[] {
  const rest = list.filter((v) => v !== value);
  return on ? [...rest, value] : rest;
}

/** The catalogue key of a failed create, import, save or webhook creation. */
export function failureKey(e: unknown): string {
  const message = isCommandError(e) ? e.message : typeof e === 'string' ? e : '';
  if (message.includes('url_verification')) return 'apps.verificationFailed';
  if (isCommandError(e) && e.code === 'VALIDATION_ERROR') return 'apps.invalid';
  return 'errors.generic';
}
