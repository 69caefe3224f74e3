// Small helpers for forms that also work without scripts: a confirmation
// before destructive buttons and a check box that selects every row.
document.addEventListener('click', function (event) {
  var button = event.target.closest('[data-confirm]');
  if (button && !window.confirm(button.getAttribute('data-confirm'))) event.preventDefault();
});
var all = document.getElementById('all-mids');
if (all) {
  all.addEventListener('change', function () {
    document.querySelectorAll('input[name=MID]').forEach(function (box) { box.checked = all.checked; });
  });
}
var allCids = document.getElementById('all-cids');
if (allCids) {
  allCids.addEventListener('change', function () {
    document.querySelectorAll('input[name=CID]').forEach(function (box) { box.checked = allCids.checked; });
  });
}
