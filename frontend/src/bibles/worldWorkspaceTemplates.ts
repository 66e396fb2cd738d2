// The World Bible prompt memory a style preset starts from: a workspace
// template per genre, each section a heading and one "[Edit]" line the user
// replaces (the "[Edit]" lines never reach a prompt, see bibleTemplates).

import { resolvePresetId } from './stylePresets';
import { DEFAULT_WORLD_WORKSPACE_TEXT, isPlaceholderText, type WorldBibleDocument } from './bibleTemplates';

type Section = readonly [heading: string, body: string];

const DEFAULT_CLOSING =
  'Extract proposals from chapters before translate when lore is dense. Accept only with source quote + chapter ref.';
const NAMING: Section = ['Naming (translation)', 'Attach sourceForms / targetForms on each entry; mark strict when harness must block misses.'];

const GENERAL_SECTIONS: readonly Section[] = [
  ['Maps and geography', 'Continents, regions, travel times, borders.'],
  ['Locations', 'Cities, sites, dungeons, planes — one entry per important place.'],
  ['Factions and institutions', 'Clans, sects, armies, governments.'],
  ['Power system', 'Ranks, costs, limits, exceptions — attach constraints to entries.'],
  ['Races, culture, religion', 'Peoples, doctrines, taboos.'],
  ['Timeline and history', 'Eras, wars, treaties (use timeline/history entry types).'],
  ['Artifacts and technology', 'Named items, relics, devices.'],
];

interface GenreTemplate {
  title: string;
  sections: readonly Section[];
  closing?: string;
}

const GENERAL: GenreTemplate = { title: 'General fiction', sections: GENERAL_SECTIONS };

const TEMPLATES: Readonly<Record<string, GenreTemplate>> = {
  literary: {
    title: 'Literary / contemporary',
    sections: [
      ['Characters', 'Leads, families, social circles, and recurring relationships.'],
      ['Locations', 'Homes, workplaces, neighborhoods, and emotionally charged places.'],
      ['Organizations', 'Institutions, communities, and groups that shape social pressure.'],
      ['Timeline and history', 'Shared past events that still affect present scenes.'],
      ['Events', 'Public incidents, rituals, and turning points referenced across chapters.'],
    ],
  },
  romance: {
    title: 'Romance / drama',
    sections: [
      ['Characters', 'Leads, love interests, exes, rivals, family, and close friends — note relationship ties and social roles.'],
      ['Locations', 'Homes, schools, workplaces, date venues, and recurring meeting places.'],
      ['Organizations', 'Families, companies, schools, and social circles that constrain or pressure the couple.'],
      ['Events', 'Milestones, weddings, separations, public scenes, and relationship turning points.'],
      ['Timeline and history', 'Shared past, secrets, prior relationships, and family history when they affect present beats.'],
    ],
    closing:
      'Extract proposals from chapters when relationships, family pressure, or social setting are dense. Accept only with source quote + chapter ref.',
  },
  mystery_crime: {
    title: 'Mystery / crime',
    sections: [
      ['Characters', 'Suspects, victims, investigators, witnesses — alibis and motives.'],
      ['Locations', 'Crime scenes, routes, residences, and places tied to timelines.'],
      ['Organizations', 'Police, agencies, gangs, firms, and institutions in the investigation.'],
      ['Events', 'Crimes, discoveries, interviews, and timeline-critical incidents.'],
      ['Timeline and history', 'Sequence of alibis, evidence drops, and prior cases when referenced.'],
    ],
  },
  fantasy_epic: {
    title: 'Fantasy (high / epic)',
    sections: [
      ['Maps and geography', 'Realms, regions, travel routes, and borders.'],
      ['Locations', 'Cities, dungeons, planes, sacred sites — one entry per important place.'],
      ['Factions and institutions', 'Clans, sects, orders, armies, and governments.'],
      ['Power system', 'Ranks, costs, limits, cultivation stages — attach constraints to entries.'],
      ['Artifacts and technology', 'Named relics, weapons, devices, and quest items.'],
      ['Races, culture, religion', 'Peoples, doctrines, taboos, and oath customs.'],
      ['Timeline and history', 'Eras, wars, prophecies, and treaties.'],
    ],
  },
  science_fiction: {
    title: 'Science fiction',
    sections: [
      ['Locations', 'Ships, stations, planets, labs, and mission sites.'],
      ['Technology', 'Systems, protocols, devices, and constraints — attach specs to entries.'],
      ['Organizations', 'Corps, crews, militaries, factions, and governing bodies.'],
      ['Characters', 'Roles, ranks, specialties, and crew relationships.'],
      ['Timeline and history', 'Missions, discoveries, and chronology-critical events.'],
    ],
  },
  horror: {
    title: 'Horror',
    sections: [
      ['Locations', 'Haunted sites, isolation spaces, routes of pursuit, and unsafe thresholds.'],
      ['Characters', 'Survivors, witnesses, entities, and victims — who knows what.'],
      ['Events', 'Incidents, rituals, disappearances, and escalation beats.'],
      ['Artifacts and technology', 'Cursed objects, relics, recordings, and forbidden tools.'],
      ['Timeline and history', 'Prior incidents and lore that explain present dread.'],
    ],
  },
  adventure_thriller: {
    title: 'Adventure / thriller',
    sections: [
      ['Locations', 'Chase routes, hideouts, borders, and mission objectives.'],
      ['Organizations', 'Agencies, cells, crews, and opposing forces.'],
      ['Characters', 'Operatives, targets, handlers, and allies — roles and loyalties.'],
      ['Events', 'Missions, deadlines, betrayals, and set-piece incidents.'],
      ['Artifacts and technology', 'Gear, vehicles, weapons, and mission-critical items.'],
    ],
  },
  historical: {
    title: 'Historical fiction',
    sections: [
      ['Timeline and history', 'Eras, wars, treaties, dynasties, and dated public events.'],
      ['Locations', 'Courts, battlefields, cities, estates, and period-specific sites.'],
      ['Organizations', 'Armies, courts, guilds, churches, and ruling houses.'],
      ['Characters', 'Titles, lineage, offices, and household relationships.'],
      ['Races, culture, religion', 'Customs, taboos, dress, and period social codes.'],
    ],
  },
  young_adult: {
    title: 'Young adult (YA)',
    sections: [
      ['Characters', 'Teen leads, friends, rivals, mentors, and family — social stakes.'],
      ['Locations', 'Schools, neighborhoods, hangouts, homes, and recurring set pieces.'],
      ['Organizations', 'Schools, clubs, teams, friend groups, and institutions shaping pressure.'],
      ['Events', 'Tests, competitions, parties, public incidents, and coming-of-age beats.'],
    ],
  },
  web_light_novel: {
    title: 'Web novel / light novel',
    sections: [
      ['Power system', 'Ranks, skills, costs, stages, and rule exceptions.'],
      ['Locations', 'Dungeons, academies, guild halls, and recurring quest sites.'],
      ['Factions and institutions', 'Guilds, sects, departments, kingdoms, and rival groups.'],
      ['Characters', 'Party members, rivals, mentors, and recurring NPC roles.'],
      ['Artifacts and technology', 'Items, skills, interfaces, and reward objects.'],
      ['Events', 'Arc milestones, tournaments, promotions, and system notices.'],
    ],
    closing: 'Extract proposals before translate when ranks, systems, or dungeon lore are dense. Accept only with source quote + chapter ref.',
  },
};

/** The workspace template of a style id (legacy ids read as their presets);
 * no style, "custom", "literal" and unknown ids get the general one. */
export function worldWorkspaceTemplate(styleId?: string | null): string {
  const template = (styleId ? TEMPLATES[resolvePresetId(styleId)] : undefined) ?? GENERAL;
  return [
    `## World bible workspace — ${template.title}`,
    '',
    'Use **World** module entries for canon entities. Link **Glossary** terms to world entries after accept.',
    '',
    ...[...template.sections, NAMING].flatMap(([heading, body]) => [`### ${heading}`, `- [Edit] ${body}`, '']),
    '---',
    template.closing ?? DEFAULT_CLOSING,
  ].join('\n');
}

export function worldBibleWithStyleTemplate<W extends WorldBibleDocument>(worldBible: W, styleId?: string | null): W {
  return { ...worldBible, promptMemory: worldWorkspaceTemplate(styleId) };
}

const SCAFFOLD_LINES: ReadonlySet<string> = new Set(
  [DEFAULT_WORLD_WORKSPACE_TEXT, worldWorkspaceTemplate(null), ...Object.keys(TEMPLATES).map((id) => worldWorkspaceTemplate(id))]
    .flatMap((text) => text.split('\n'))
    .map((line) => line.trim()),
);

/** Whether the naming notes hold nothing but a workspace scaffold (the
 * default text or a genre's), which the screen shows as a hint. */
export function isWorldWorkspaceScaffold(memory: string): boolean {
  const lines = memory.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  return lines.length > 0 && lines.every((line) => SCAFFOLD_LINES.has(line) || isPlaceholderText(line));
}
