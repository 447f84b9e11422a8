#include "midia/conversor_taxa.hpp"

#include <soxr.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace brivo::midia {

struct ConversorTaxa::Soxr {
    soxr_t s = nullptr;
    ~Soxr() {
        if (s) soxr_delete(s);
    }
};

ConversorTaxa::ConversorTaxa(std::unique_ptr<Soxr> soxr, std::size_t bloco, std::size_t saida, std::size_t atraso)
    : soxr_(std::move(soxr)), bloco_(bloco), saida_(saida) {
    // A saída começa com o atraso em zeros; além dele, o reamostrador devolve no máximo umas
    // poucas rajadas de um bloco, e quatro blocos de folga cobrem qualquer taxa.
    guardada_.resize(atraso + saida * 4 + 1024);
    ocupada_ = atraso;
}

ConversorTaxa::ConversorTaxa(ConversorTaxa&&) noexcept = default;
ConversorTaxa& ConversorTaxa::operator=(ConversorTaxa&&) noexcept = default;
ConversorTaxa::~ConversorTaxa() = default;

bool ConversorTaxa::reamostrar(std::span<const float> entrada, std::span<float> saida) noexcept {
    if (entrada.size() != bloco_ || saida.size() != saida_) return false;
    std::size_t usada = 0, feita = 0;
    soxr_error_t erro = soxr_process(soxr_->s, entrada.data(), bloco_, &usada, guardada_.data() + ocupada_,
                                     guardada_.size() - ocupada_, &feita);
    if (erro) return false;
    ocupada_ += feita;
    // Com o atraso medido na criação, nunca falta; se faltar, completa com zeros na frente.
    std::size_t falta = ocupada_ < saida_ ? saida_ - ocupada_ : 0;
    std::fill_n(saida.begin(), falta, 0.0f);
    std::size_t tirar = saida_ - falta;
    std::copy_n(guardada_.begin(), tirar, saida.begin() + falta);
    std::memmove(guardada_.data(), guardada_.data() + tirar, (ocupada_ - tirar) * sizeof(float));
    ocupada_ -= tirar;
    return true;
}

nucleo::Resultado<std::optional<ConversorTaxa>> preparar_conversao_taxa(std::uint32_t taxa_entrada,
                                                                        std::uint32_t taxa_saida,
                                                                        std::uint32_t ms_por_bloco) {
    if (taxa_entrada == taxa_saida) return std::optional<ConversorTaxa>();
    auto recusar = [&](std::string_view texto) {
        return nucleo::falha(fmt::format("Não foi possível preparar a conversão de {}Hz para {}Hz: {}",
                                         taxa_entrada, taxa_saida, texto));
    };
    std::size_t pedido = std::max<std::size_t>(64, std::size_t(taxa_entrada) * ms_por_bloco / 1000);
    std::size_t bloco = 0, saida = 0;
    if (taxa_entrada != 0 && taxa_saida != 0) {
        std::size_t passo = taxa_entrada / std::gcd(taxa_entrada, taxa_saida);
        bloco = (pedido + passo - 1) / passo * passo;
        saida = bloco * taxa_saida / taxa_entrada;
    }
    // O G.711 corta em 3,4 kHz: o preset baixo basta (os mais altos somam de 30 a 80 ms em cada
    // sentido). O atraso que sobra é quase todo o tamanho dos DFTs do soxr, não o filtro: com
    // DFTs de 128 pontos, 8→48 kHz cai de 22,5 para 9,7 ms e 48→8 kHz de 18,3 para 8,1 ms,
    // com a mesma resposta.
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t qualidade = soxr_quality_spec(SOXR_LQ, 0);
    soxr_runtime_spec_t execucao = soxr_runtime_spec(1);
    execucao.log2_min_dft_size = 7;
    execucao.log2_large_dft_size = 7;
    auto criar = [&](soxr_error_t& erro) {
        auto soxr = std::make_unique<ConversorTaxa::Soxr>();
        soxr->s = soxr_create(taxa_entrada, taxa_saida, 1, &erro, &io, &qualidade, &execucao);
        return soxr;
    };
    soxr_error_t erro = nullptr;
    auto soxr = criar(erro);
    if (erro || !soxr->s) return recusar(erro ? erro : "erro desconhecido");
    if (bloco == 0) return recusar("taxa inválida");

    // O reamostrador entrega em rajadas e segura saída de volta: mede, numa cópia que parte do
    // mesmo estado, o maior atraso acumulado. Começar a saída com essa quantidade de zeros faz
    // cada bloco sair inteiro daí em diante, sem buracos no meio do som.
    auto ensaio = criar(erro);
    if (erro || !ensaio->s) return recusar(erro ? erro : "erro desconhecido");
    std::vector<float> zeros(bloco, 0.0f), descarte(saida * 8 + 4096);
    std::size_t produzida = 0, atraso = 0;
    for (std::size_t n = 1; n <= 100; ++n) {
        std::size_t usada = 0, feita = 0;
        if (soxr_process(ensaio->s, zeros.data(), bloco, &usada, descarte.data(), descarte.size(), &feita))
            return recusar("falha ao medir o atraso");
        produzida += feita;
        if (n * saida > produzida) atraso = std::max(atraso, n * saida - produzida);
    }
    return std::optional<ConversorTaxa>(ConversorTaxa(std::move(soxr), bloco, saida, atraso));
}

}  // namespace brivo::midia
