// DOS's time and date of `when`, as a zip's records and a FAT folder's
// entries both hold them.
export const dosTime = (when) => (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1);
export const dosDate = (when) => ((when.getFullYear() - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate();
