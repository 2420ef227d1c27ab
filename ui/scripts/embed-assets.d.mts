export interface DistFile {
  path: string;
  bytes: Buffer;
}
export function collectFiles(root: string): DistFile[];
export function compress(bytes: Buffer): Buffer;
export function inlineScriptHashes(html: string): string[];
export function generate(files: DistFile[]): { text: string; packedTotal: number };
export function writeIfChanged(file: string, text: string): boolean;
