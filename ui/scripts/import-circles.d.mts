export function importGraph(root: string): Map<string, string[]>;
export function findImportCircles(root: string): string[][];
