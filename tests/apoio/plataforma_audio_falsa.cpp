/*
 * Simulates audio devices in memory, with streams that register raw pointers to themselves in the
 * platform and, if given one, in a loop. Without a loop, captured samples go straight to the
 * callbacks; with one, they wait in the stream until the loop is served, and playback is pulled in
 * the same pass. Where locks nest, the platform's comes before the stream's. Destruction and loop
 * service end by waking esperar, after the platform and loop locks are released.
 */
#include "apoio/plataforma_audio_falsa.hpp"

#include "midia/quadro.hpp"

#include <algorithm>

namespace brivo::testes {

using midia::Direcao;

namespace {
int indice(Direcao d) { return d == Direcao::captura ? 0 : 1; }
}  // namespace

// The two registrations take their locks one after the other, never nested. The fields are already
// initialised when the pointer becomes visible to other threads.
FluxoFalso::FluxoFalso(PlataformaAudioFalsa& dona, Direcao direcao, midia::ConfiguracaoFluxo configuracao,
                       std::shared_ptr<midia::RetornosFluxo> retornos, std::optional<std::string> erro_iniciar,
                       LacoAudioFalso* laco)
    : dona_(dona), direcao_(direcao), configuracao_(configuracao), laco_(laco), retornos_(std::move(retornos)),
      erro_iniciar_(std::move(erro_iniciar)) {
    {
        std::lock_guard g(dona_.trava);
        dona_.fluxos_.push_back(this);
    }
    if (laco_) {
        std::lock_guard l(laco_->trava_);
        laco_->fluxos_.push_back(this);
    }
}

// The stream leaves both lists before its callbacks go, so no new lookup can find it. Taking the
// platform lock also waits out a PlataformaAudioFalsa::capturar that is still using the pointer.
FluxoFalso::~FluxoFalso() {
    if (laco_) {
        std::lock_guard l(laco_->trava_);
        std::erase(laco_->fluxos_, this);
    }
    {
        std::lock_guard g(dona_.trava);
        std::erase(dona_.fluxos_, this);
    }
    {
        // Waits for a direct capturar or tocar still inside a callback before dropping this
        // stream's reference.
        std::lock_guard l(trava_);
        retornos_.reset();
    }
    dona_.avisar();
}

void FluxoFalso::capturar(std::span<const float> dados) {
    std::lock_guard l(trava_);
    // The samples are copied because the span belongs to the caller. Only the float half of the
    // piece is filled, and that is how entregar_captura later picks the callback.
    if (laco_) pendentes_.push_back({{dados.begin(), dados.end()}, {}});
    else retornos_->capturado(dados);
}
void FluxoFalso::capturar(std::span<const std::int16_t> dados) {
    std::lock_guard l(trava_);
    if (laco_) pendentes_.push_back({{}, {dados.begin(), dados.end()}});
    else retornos_->capturado(dados);
}
void FluxoFalso::tocar(std::span<float> dados) {
    std::lock_guard l(trava_);
    retornos_->preencher(dados);
}
void FluxoFalso::tocar(std::span<std::int16_t> dados) {
    std::lock_guard l(trava_);
    retornos_->preencher(dados);
}

// Reading empties the buffer, so a second call with no abastecer in between returns nothing.
std::vector<float> FluxoFalso::tocado() {
    std::lock_guard l(trava_);
    return std::exchange(tocado_, {});
}

void FluxoFalso::entregar_captura() {
    std::deque<Pedaco> pedacos;
    {
        std::lock_guard l(trava_);
        // Swapping takes the whole queue in arrival order and frees the lock, so a test can queue
        // more while the callbacks run; those pieces wait for the next service.
        pedacos.swap(pendentes_);
    }
    // Os retornos rodam fora da trava, na thread que serve o laço, como na libpulse.
    for (const auto& p : pedacos) {
        if (!p.f.empty()) retornos_->capturado(std::span<const float>(p.f));
        if (!p.i.empty()) retornos_->capturado(std::span<const std::int16_t>(p.i));
    }
}

void FluxoFalso::abastecer() {
    const std::size_t canais = std::max<std::uint16_t>(configuracao_.canais, 1);
    // Samples in 20 ms over all channels: 48000 Hz stereo gives 960 frames, so 1920 values. A
    // channel count of zero is treated as one.
    const std::size_t n = std::size_t(configuracao_.taxa) * 20 / 1000 * canais;
    std::vector<float> saida(n);
    if (configuracao_.formato == midia::FormatoAmostra::I16) {
        std::vector<std::int16_t> s(n);
        retornos_->preencher(std::span<std::int16_t>(s));
        // 32767 becomes 1.0, while -32768 lands just below -1.0.
        std::transform(s.begin(), s.end(), saida.begin(), [](std::int16_t v) { return float(v) / 32767.0f; });
    } else {
        retornos_->preencher(std::span<float>(saida));
    }
    std::lock_guard l(trava_);
    // Uns 10 s de som no máximo: um teste que nunca lê não cresce sem fim.
    if (tocado_.size() > std::size_t(configuracao_.taxa) * 10 * canais)
        tocado_.clear();
    // The limit is tested before appending and clears everything rather than trimming. At 48 kHz
    // stereo it is 960000 values: call 501 still appends, reaching 961920, and call 502 starts
    // again with 1920.
    tocado_.insert(tocado_.end(), saida.begin(), saida.end());
}

nucleo::Resultado<void> FluxoFalso::iniciar() {
    // The scripted error is not consumed, so each further attempt fails the same way and iniciado_
    // stays false.
    if (erro_iniciar_) return nucleo::falha(*erro_iniciar_);
    iniciado_ = true;
    return {};
}

LacoAudioFalso::LacoAudioFalso(PlataformaAudioFalsa& dona) : dona_(dona) {
    std::lock_guard g(dona_.trava);
    ++dona_.lacos_;
}

// Streams keep a raw pointer to their loop and lock it in their destructor, so the loop must
// outlive them.
LacoAudioFalso::~LacoAudioFalso() {
    {
        std::lock_guard g(dona_.trava);
        --dona_.lacos_;
    }
    dona_.avisar();
}

void LacoAudioFalso::atender() {
    std::vector<FluxoFalso*> fluxos;
    {
        std::lock_guard l(trava_);
        // Working on a copy lets the callbacks run without the loop lock, which creating or
        // destroying a stream also needs.
        fluxos = fluxos_;
        ++atendimentos_;
    }
    // Os fluxos do laço só são soltos por esta mesma thread: seguem vivos aqui.
    for (auto* f : fluxos)
        if (f->direcao() == Direcao::captura) f->entregar_captura();
    dona_.avisar();
}

// Serves capture first, then pulls 20 ms from each playback stream. The return value tells the
// caller whether to ask for another round.
bool LacoAudioFalso::abastecer() {
    atender();
    std::vector<FluxoFalso*> fluxos;
    {
        std::lock_guard l(trava_);
        fluxos = fluxos_;
    }
    bool reproducao = false;
    for (auto* f : fluxos)
        if (f->direcao() == Direcao::reproducao) {
            f->abastecer();
            reproducao = true;
        }
    // With no playback stream the recargas counter is left untouched.
    if (!reproducao) return false;
    int pedidas = dona_.recargas.load();
    // A failed exchange reloads pedidas with the current value, so concurrent changes are not lost
    // and this never takes the counter below zero. Starting from 2, successive calls return true,
    // true, false.
    while (pedidas > 0 && !dona_.recargas.compare_exchange_weak(pedidas, pedidas - 1)) {}
    return pedidas > 0;
}

std::uint64_t LacoAudioFalso::atendimentos() {
    std::lock_guard l(trava_);
    return atendimentos_;
}

std::shared_ptr<PlataformaAudioFalsa> PlataformaAudioFalsa::com_padroes(midia::ConfiguracaoFluxo entrada,
                                                                       midia::ConfiguracaoFluxo saida) {
    auto p = std::make_shared<PlataformaAudioFalsa>();
    p->lista[0] = {{{"mic", "Microfone interno"}, entrada}};
    p->lista[1] = {{{"alto", "Alto-falantes"}, saida}};
    p->padrao[0] = p->lista[0][0].dispositivo;
    p->padrao[1] = p->lista[1][0].dispositivo;
    return p;
}

std::optional<std::vector<midia::Dispositivo>> PlataformaAudioFalsa::dispositivos(Direcao direcao) {
    std::lock_guard g(trava);
    // A refused listing gives nullopt, which differs from an empty list, meaning no devices.
    if (lista_recusada[indice(direcao)]) return std::nullopt;
    std::vector<midia::Dispositivo> r;
    for (const auto& d : lista[indice(direcao)]) r.push_back(d.dispositivo);
    return r;
}

std::optional<midia::Dispositivo> PlataformaAudioFalsa::dispositivo_padrao(Direcao direcao) {
    std::lock_guard g(trava);
    return padrao[indice(direcao)];
}

nucleo::Resultado<midia::ConfiguracaoFluxo> PlataformaAudioFalsa::configuracao_padrao(const midia::Dispositivo& d,
                                                                                    Direcao direcao) {
    std::lock_guard g(trava);
    for (const auto& f : lista[indice(direcao)]) {
        if (f.dispositivo.id != d.id) continue;
        if (f.erro_configuracao) return nucleo::falha(*f.erro_configuracao);
        return f.configuracao;
    }
    return nucleo::falha("dispositivo não encontrado");
}

std::shared_ptr<midia::LacoAudio> PlataformaAudioFalsa::criar_laco() { return std::make_shared<LacoAudioFalso>(*this); }

nucleo::Resultado<std::unique_ptr<midia::FluxoAudio>, midia::ErroFluxo> PlataformaAudioFalsa::criar_fluxo(
    const midia::Dispositivo& d, Direcao direcao, const midia::ConfiguracaoFluxo& configuracao,
    std::shared_ptr<midia::RetornosFluxo> retornos, midia::LacoAudio* laco) {
    // Runs before the platform lock is taken, so the hook may block or call functions that take
    // it.
    if (ao_criar) ao_criar();
    LacoAudioFalso* servido = nullptr;
    if (laco) {
        // Como a plataforma de verdade: só um laço criado por ela.
        servido = dynamic_cast<LacoAudioFalso*>(laco);
        if (!servido) return nucleo::falha(midia::ErroFluxo{false, "laço de outra plataforma"});
    }
    std::optional<std::string> erro_iniciar;
    {
        std::lock_guard g(trava);
        // Recorded before the scripted failure is checked, so a refused opening also counts as the
        // last one.
        ultimo_aberto_[indice(direcao)] = d.id;
        for (const auto& f : lista[indice(direcao)]) {
            if (f.dispositivo.id != d.id) continue;
            if (f.erro_criar) return nucleo::falha(*f.erro_criar);
            // An id absent from the list is not refused here; the stream is simply created without
            // a scripted error.
            erro_iniciar = f.erro_iniciar;
        }
    }
    if (configuracao.canais == 0 || configuracao.taxa == 0)
        return nucleo::falha(midia::ErroFluxo{false, "configuração inválida"});
    // The lock block has to be closed by now, since the FluxoFalso constructor takes the same
    // non-recursive mutex.
    return std::unique_ptr<midia::FluxoAudio>(std::make_unique<FluxoFalso>(
        *this, direcao, configuracao, std::move(retornos), std::move(erro_iniciar), servido));
}

FluxoFalso* PlataformaAudioFalsa::fluxo(Direcao direcao) {
    std::lock_guard g(trava);
    // New streams are appended, so walking backwards finds the newest first.
    for (auto it = fluxos_.rbegin(); it != fluxos_.rend(); ++it)
        if ((*it)->direcao() == direcao) return *it;
    return nullptr;
}

bool PlataformaAudioFalsa::capturar(std::span<const float> dados) {
    // Held through the delivery to keep the stream alive. Outside a loop the callback therefore
    // runs under this lock and must not call platform functions that take it, such as vivos.
    std::lock_guard g(trava);
    for (auto it = fluxos_.rbegin(); it != fluxos_.rend(); ++it) {
        if ((*it)->direcao() != Direcao::captura) continue;
        (*it)->capturar(dados);
        return true;
    }
    return false;
}

std::size_t PlataformaAudioFalsa::vivos() {
    std::lock_guard g(trava);
    return fluxos_.size();
}

std::size_t PlataformaAudioFalsa::lacos_vivos() {
    std::lock_guard g(trava);
    return lacos_;
}

std::optional<std::string> PlataformaAudioFalsa::ultimo_aberto(Direcao direcao) {
    std::lock_guard g(trava);
    return ultimo_aberto_[indice(direcao)];
}

bool PlataformaAudioFalsa::esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite) {
    std::unique_lock l(sinal_m_);
    // The condition is checked before the first wait and once more at the time limit, and that
    // last result is returned.
    return sinal_.wait_for(l, limite, condicao);
}

// Passing through sinal_m_ keeps the notification from falling between a waiter's check and its
// sleep, where it would be lost. Since the waiter's condition may take trava while holding
// sinal_m_, calling this with trava held could deadlock.
void PlataformaAudioFalsa::avisar() {
    { std::lock_guard l(sinal_m_); }
    sinal_.notify_all();
}

}  // namespace brivo::testes
