// The history chart: battery charge and load in percent on the left axis,
// input and output voltage on the right one, over time. Drawn by Chart.js,
// which the page loads as the global `Chart`.

const SERIES = [
  { label: "Bateria (%)", field: "cBattery", axis: "percent", color: "#1a7f37" },
  { label: "Carga (%)", field: "pOutput", axis: "percent", color: "#8250df" },
  { label: "Entrada (V)", field: "vInput", axis: "volts", color: "#0969da" },
  { label: "Saída (V)", field: "vOutput", axis: "volts", color: "#bf8700" },
];

const TIME_FORMATS = {
  hour: { hour: "2-digit", minute: "2-digit" },
  day: { day: "2-digit", month: "2-digit", hour: "2-digit", minute: "2-digit" },
  month: { day: "2-digit", month: "2-digit" },
};

// Below this span the time axis shows seconds too.
const SHORT_SPAN_MS = 10 * 60 * 1000;

export class HistoryChart {
  constructor(canvas) {
    this.period = "hour";
    this.chart = new Chart(canvas, {
      type: "line",
      data: {
        datasets: SERIES.map((series) => ({
          label: series.label,
          data: [],
          yAxisID: series.axis,
          borderColor: series.color,
          backgroundColor: series.color,
          borderWidth: 2,
          pointRadius: 0,
          tension: 0.2,
        })),
      },
      options: {
        animation: false,
        maintainAspectRatio: false,
        parsing: false,
        normalized: true,
        interaction: { mode: "index", intersect: false },
        plugins: {
          legend: { position: "bottom", labels: { boxWidth: 12 } },
          tooltip: { callbacks: { title: (items) => (items.length ? this.timeText(items[0].parsed.x) : "") } },
        },
        scales: {
          x: { type: "linear", bounds: "data", ticks: { maxTicksLimit: 6, callback: (value) => this.timeText(value) } },
          percent: { position: "left", min: 0, max: 100, title: { display: true, text: "%" } },
          volts: { position: "right", beginAtZero: true, grid: { drawOnChartArea: false },
                   title: { display: true, text: "Tensão (V)" } },
        },
      },
    });
  }

  timeText(milliseconds) {
    // Minutes alone would repeat along a few minutes of samples.
    const format = this.shortSpan ? { ...TIME_FORMATS[this.period], second: "2-digit" } : TIME_FORMATS[this.period];
    return new Date(milliseconds).toLocaleString("pt-BR", format);
  }

  // Samples as the service answers them: {"dateTime": ms, "vars": {...}}.
  show(samples, period) {
    this.period = period;
    const ordered = [...samples].sort((a, b) => a.dateTime - b.dateTime);
    const span = ordered.length ? ordered[ordered.length - 1].dateTime - ordered[0].dateTime : 0;
    this.shortSpan = span < SHORT_SPAN_MS;
    this.chart.data.datasets.forEach((dataset, index) => {
      const field = SERIES[index].field;
      dataset.data = ordered.map((sample) => ({ x: sample.dateTime, y: Number((sample.vars || {})[field]) || 0 }));
    });
    this.chart.update();
    // Which samples the canvas holds, for whoever looks at the page's markup.
    this.chart.canvas.dataset.period = period;
  }
}
