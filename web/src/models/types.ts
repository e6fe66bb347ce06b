export interface UiCompany {
  name: string;
  color: string;
  logo: string | null;
}

export type Presence = string;

export interface UiStatus {
  emoji: string | null;
  text: string | null;
  inMeeting: boolean;
}

export interface UiPerson {
  id: string;
  guest: boolean;
  name: string;
  avatar: string | null;
  presence: Presence;
  status?: UiStatus | null;
}

export type Connection = 'connecting' | 'connected' | 'offline' | 'signed_out';

export type UiFiles =
  | { kind: 'own' }
  | { kind: 'server' }
  | { kind: 'ticket' }
  | { kind: 'unavailable'; canEnable: boolean };

export interface UiAccount {
  id: string;
  email: string;
  displayName: string;
  guest: boolean;
  userId: string;
  company: UiCompany;
  connection: Connection;
  unread: number;
  mentions: number;
  firstSync: boolean;
  files: UiFiles;
  status: { text: string | null; emoji: string | null; until: number | null } | null;
}

export type SectionKind = 'unread' | 'saved' | 'channels' | 'direct' | 'shared' | 'custom';

export interface UiSidebarItem {
  id: string;
  kind: string;
  name: string;
  unread: number;
  mentions: number;
  muted: boolean;
  presence: Presence | null;
  status: UiStatus | null;
  draft: boolean;
}

export interface UiSidebarSection {
  id: string;
  kind: SectionKind;
  title: string | null;
  items: UiSidebarItem[];
}

export interface UiSidebar {
  accountId: string;
  company: UiCompany;
  nextEvent: { title: string; start: number; meetUrl: string | null } | null;
  savedCount: number;
  sections: UiSidebarSection[];
}

export interface UiPeopleEntry {
  presence: Presence;
  status: UiStatus | null;
}

export interface UiChannel {
  accountId: string;
  id: string;
  kind: string;
  name: string;
  topic: string;
  memberCount: number;
  hasGuests: boolean;
  canCreateProject: boolean;
  guestProject: unknown;
  lastReadSeq: number;
  lastSeq: number;
  readThroughSeq: number;
  archived: boolean;
  peer: UiPerson | null;
  people: Record<string, UiPeopleEntry>;
  canManage: boolean;
  pinnedCount: number;
}

export interface InlineFlags {
  bold?: boolean;
  italic?: boolean;
  strike?: boolean;
}

export type UiInline =
  | { kind: 'text'; data: { text: string } & InlineFlags }
  | { kind: 'code'; data: { text: string } }
  | { kind: 'link'; data: { href: string; text: string } }
  | {
      kind: 'mention';
      data: { target: string; id: string | null; label: string; me: boolean };
    };

export type UiBlock =
  | { kind: 'paragraph'; data: { inlines: UiInline[] } }
  | {
      kind: 'code';
      data: {
        text: string;
        lang: string | null;
        label: string | null;
        tokens: { kind: string; text: string }[];
      };
    }
  | { kind: 'list'; data: { ordered: boolean; items: UiInline[][] } }
  | { kind: 'quote'; data: { inlines: UiInline[] } };

export interface UiButton {
  text: string | null;
  style: string | null;
  url: string | null;
  actionId: string | null;
  value: string | null;
  blockId: string | null;
}

export type UiCardBlock =
  | { kind: 'header'; text: string }
  | {
      kind: 'text';
      blocks: UiBlock[];
      image: { src: string | null; alt: string } | null;
      button: UiButton | null;
    }
  | { kind: 'fields'; fields: { title: string | null; blocks: UiBlock[]; wide: boolean }[] }
  | { kind: 'image'; image: { src: string | null; alt: string }; title: string | null }
  | { kind: 'context'; blocks: UiBlock[]; time: number | null }
  | { kind: 'divider' }
  | { kind: 'actions'; buttons: UiButton[] };

export interface FileSource {
  drive: string;
  nodeId: string;
  version: number;
}

export type UiAttachment =
  | {
      kind: 'file';
      data: {
        name: string;
        size: number;
        mime: string;
        url: string;
        source: FileSource;
        thumb: string | null;
        received: boolean;
        deleteAfter: number | null;
      };
    }
  | {
      kind: 'call';
      data: {
        url: string;
        title: null;
        startedBy: string | null;
        startedAt: number | null;
        endedAt: number | null;
        participants: null;
      };
    }
  | {
      kind: 'event';
      data: { uid: string; title: string; start: number; end: number; meetUrl: string | null };
    }
  | { kind: 'mail'; data: { from: string; subject: string; excerpt: string; url: string } }
  | {
      kind: 'link';
      data: { url: string; title: string; description: string; site: string; image: string | null };
    }
  | { kind: 'rich'; data: { stripe: string | null; blocks: UiCardBlock[] } };

export interface UiReaction {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface UiMessage {
  id: string;
  seq: number | null;
  clientMsgId: null;
  channelId: string;
  author: UiPerson;
  at: number;
  editedAt: number | null;
  deleted: boolean;
  state: string;
  blocks: UiBlock[];
  attachments: UiAttachment[];
  reactions: UiReaction[];
  thread: { replies: number; lastReplyAt: number; participants: UiPerson[]; unread: boolean } | null;
  threadRoot: number | null;
  mentionsMe: boolean;
  canEdit: boolean;
  canDelete: boolean;
  pinned: boolean;
  own: boolean;
  saved: boolean;
  showHeader: boolean;
}

export interface UiPage {
  channelId: string;
  messages: UiMessage[];
  hasBefore: boolean;
  hasAfter: boolean;
  trimmed: boolean;
  lastReadSeq: number | null;
}

export type Anchor =
  | { type: 'latest' }
  | { type: 'before' | 'after' | 'around'; seq: number };

export interface UiThread {
  root: UiMessage;
  replies: UiMessage[];
}

export interface UiAllItem {
  accountId: string;
  company: UiCompany;
  channel: {
    id: string;
    kind: string;
    name: string;
    unread: number;
    mentions: number;
    muted: false;
    presence: null;
  };
  preview: string;
  author: string;
  at: number;
  kind: 'mention' | 'thread' | 'dm';
  seq: number;
  threadRoot: number | null;
}

export interface UiSavedItem {
  accountId: string;
  channelId: string;
  channelName: string;
  channelKind: string;
  seq: number;
  threadRoot: number | null;
  author: string | null;
  at: number | null;
  preview: string;
  remindAt: number | null;
  savedAt: number;
}

export interface UiScheduledItem {
  key: string;
  channelId: string;
  label: string;
  preview: string;
  sendAt: number;
}

export interface UiSearchHit {
  accountId: string;
  company: UiCompany;
  channelId: string;
  channelName: string;
  channelKind: string;
  seq: number;
  author: string;
  at: number;
  snippet: string;
  ranges: [number, number][];
}

export interface UiSwitchItem {
  accountId: string;
  company: UiCompany;
  kind: 'person' | 'channel';
  channelId: string | null;
  userId: string | null;
  label: string;
  channelKind: 'public' | 'dm';
  presence: null;
}

export interface UiCompletion {
  kind: 'bot' | 'user' | 'channel' | 'group' | 'special';
  insert: string;
  label: string;
  detail: string;
  // the core's completion carries none; the page fills it from the presence it holds
  presence: Presence | null;
  guest: boolean;
}

export interface UiMembership {
  level: string;
  muted: boolean;
  hidden: boolean;
  section: string | null;
}

export interface UiMember {
  user: UiPerson;
  role: string;
  me: boolean;
}

export interface UiBrowseChannel {
  id: string;
  name: string;
  topic: string;
  memberCount: number;
  archived: boolean;
  private: boolean;
  joined: boolean;
}

export interface UiDevice {
  id: string;
  name: string;
  platform: string;
  lastSeen: number;
  current: boolean;
}

export interface UiDriveFolder {
  folder: string | null;
  parent: string | null;
  name: string;
  entries: { id: string; name: string; folder: boolean; size: number; mime: string; modified: number }[];
}

export interface UiDrivePick {
  nodeId: string;
  name: string;
  withoutAccess: string[];
  ref: unknown;
}

export interface UiFreeBusy {
  userId: string;
  name: string;
  email: string;
  known: boolean;
  busy: { start: number; end: number }[];
}

export interface UiApp {
  id: string;
  settings: unknown;
  createdAt: number;
}

export interface UiCreatedApp {
  app: UiApp;
  token: string;
  signingSecret: string;
  apiUrl: string;
}

export interface UiWorkHours {
  days: number[];
  start: number;
  end: number;
}

export interface UiNotificationPrefs {
  accountId: string;
  enabled: boolean;
  sound: boolean;
  level: string;
  calendarStatus: boolean;
  mailDigest: unknown;
  keywords: string[] | null;
  dndSchedule: boolean;
  dndUntil: number | null;
  workHours: UiWorkHours | null;
}

export interface UiPreferences {
  theme: 'system' | 'light' | 'dark';
  density: 'comfortable' | 'compact';
  launchAtLogin: boolean;
  locale: string;
  sidebarWidth: number;
  notifications: UiNotificationPrefs[];
}
