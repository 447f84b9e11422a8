#pragma once
// Conversão de taxa de um canal em blocos fixos: exatamente `bloco()` amostras entram e
// exatamente `saida()` saem, com saida = bloco · taxa_saida / taxa_entrada. O reamostrador
// segura saída de volta (o atraso do filtro) e entrega em rajadas; a saída começa com esse
// atraso em zeros, medido na criação, e a partir daí segue contínua, bloco a bloco.

#include "nucleo/resultado.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brivo::midia {

class ConversorTaxa {
public:
    ConversorTaxa(ConversorTaxa&&) noexcept;
    ConversorTaxa& operator=(ConversorTaxa&&) noexcept;
    ~ConversorTaxa();

    std::size_t bloco() const { return bloco_; }
    std::size_t saida() const { return saida_; }

    /// `entrada` com bloco() amostras, `saida` com saida() lugares. Não aloca (roda na thread
    /// de áudio). false numa falha do reamostrador: o bloco se perde e `saida` fica como estava.
    bool reamostrar(std::span<const float> entrada, std::span<float> saida) noexcept;

private:
    struct Soxr;
    ConversorTaxa(std::unique_ptr<Soxr> soxr, std::size_t bloco, std::size_t saida, std::size_t atraso);
    friend nucleo::Resultado<std::optional<ConversorTaxa>> preparar_conversao_taxa(std::uint32_t, std::uint32_t,
                                                                                 std::uint32_t);

    std::unique_ptr<Soxr> soxr_;
    std::size_t bloco_;
    std::size_t saida_;
    /// Saída já produzida e ainda não entregue; capacidade reservada na criação.
    std::vector<float> guardada_;
    std::size_t ocupada_ = 0;
};

/// Nenhum conversor com taxas iguais. O bloco pedido é `ms_por_bloco` de entrada (no mínimo 64
/// amostras), e o bloco usado é o menor múltiplo de taxa_entrada / mdc(taxa_entrada, taxa_saida)
/// que não fica abaixo dele, para que cada bloco dê um número inteiro de amostras de saída.
nucleo::Resultado<std::optional<ConversorTaxa>> preparar_conversao_taxa(std::uint32_t taxa_entrada,
                                                                        std::uint32_t taxa_saida,
                                                                        std::uint32_t ms_por_bloco = 20);

}  // namespace brivo::midia
