// The owner map: which structure claims each sector of a file or a disk.
// A container claims the sectors of its own tables and blocks, a partition
// table its own sector and each partition its range; a sector claimed
// twice means the image is not what its tables say, and nothing is
// written into it.

// Claims of `count` sectors from `first`, each with an owner ({ kind } and
// whatever its maker needs to tell it apart).
export function ownerMap() {
  const claims = [];
  let sorted = true;
  const order = () => {
    if (sorted) return;
    claims.sort((a, b) => a.first - b.first || a.end - b.end);
    sorted = true;
  };
  return {
    claim(first, count, owner) {
      if (count <= 0) return;
      claims.push({ first, end: first + count, owner });
      sorted = false;
    },
    // The first sector claimed twice, and its two owners; null when none is.
    overlap() {
      order();
      let reach = null;
      for (const claim of claims) {
        if (reach !== null && claim.first < reach.end)
          return { first: reach.owner, second: claim.owner, sector: claim.first };
        if (reach === null || claim.end > reach.end) reach = claim;
      }
      return null;
    },
    // The claim holding `sector`, or null; meant for a map without overlaps.
    claimOf(sector) {
      order();
      let low = 0;
      let high = claims.length - 1;
      while (low <= high) {
        const middle = (low + high) >> 1;
        const claim = claims[middle];
        if (sector < claim.first) high = middle - 1;
        else if (sector >= claim.end) low = middle + 1;
        else return claim;
      }
      return null;
    },
    claims,
  };
}
