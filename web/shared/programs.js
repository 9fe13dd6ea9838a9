// The programs and the files each reads, by the names they open them under:
// what the page and the worker both know of a driver set.
export const PROGRAMS = [
  { index: 0, name: "mkvesa800e", driver: "egahires.drv", target: "vesa800e.drv" },
  { index: 1, name: "mkvesa800v", driver: "ibmps250.drv", target: "vesa800v.drv" },
];
export const COMPANIONS = ["egahires.grb", "cga.lgo"];
// The files of a set, by the names the programs open them under.
export const SET_NAMES = [...PROGRAMS.map((p) => p.driver), ...COMPANIONS];
